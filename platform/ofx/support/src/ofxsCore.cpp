// Status exceptions, enum mappings, the suite pointers and the
// exception-to-status mapping of the entry points.

#include "ofxsCore.h"
#include "ofxStatusNames.h"

#include <new>

namespace OFX {

namespace Private {
// Host and suite pointers shared by the whole library. They start null, and an optional suite the
// host lacks stays null, so code that uses one tests the pointer first.
OfxHost* gHost = nullptr;
OfxImageEffectSuiteV1* gEffectSuite = nullptr;
OfxPropertySuiteV1* gPropSuite = nullptr;
OfxParameterSuiteV1* gParamSuite = nullptr;
OfxMemorySuiteV1* gMemorySuite = nullptr;
OfxMultiThreadSuiteV1* gThreadSuite = nullptr;
OfxMessageSuiteV1* gMessageSuite = nullptr;
OfxMessageSuiteV2* gMessageSuiteV2 = nullptr;
OfxProgressSuiteV1* gProgressSuiteV1 = nullptr;
OfxProgressSuiteV2* gProgressSuiteV2 = nullptr;
OfxTimeLineSuiteV1* gTimeLineSuite = nullptr;
OfxParametricParameterSuiteV1* gParametricParameterSuite = nullptr;
OfxInteractSuiteV1* gInteractSuite = nullptr;
const OfxDrawSuiteV1* gDrawSuite = nullptr;

// Asks the host for one suite at one version. An optional suite that is missing gives null; a
// required one throws Exception::HostInadequate, which statusOfCurrentException turns into
// kOfxStatErrMissingHostFeature.
const void* fetchSuite(const char* suiteName, int suiteVersion, bool optional) {
    const void* suite = nullptr;
    // Without a host or its fetch function the suite counts as missing and takes the same path as
    // a refusal.
    if (gHost && gHost->fetchSuite) suite = gHost->fetchSuite(gHost->host, suiteName, suiteVersion);
    if (!suite && !optional) throwHostMissingSuiteException(suiteName);
    return suite;
}

// Must be called from inside a catch block: it rethrows the exception being handled to sort it by
// type, and with none in flight the bare throw ends the program. Being noexcept, it lets entry
// points turn a C++ exception into a status before control returns to the host.
OfxStatus statusOfCurrentException() noexcept {
    try {
        throw;
    } catch (const Exception::Suite& e) {
        // An exception carrying kOfxStatOK must not be reported as success, so it becomes
        // kOfxStatFailed.
        return e.status() == kOfxStatOK ? kOfxStatFailed : e.status();
    } catch (const std::bad_alloc&) {
        // Pairs with throwSuiteStatusException, which turns kOfxStatErrMemory into std::bad_alloc,
        // so that status survives the trip through C++ code.
        return kOfxStatErrMemory;
    } catch (const Exception::HostInadequate&) {
        return kOfxStatErrMissingHostFeature;
    } catch (...) {
        return kOfxStatFailed;
    }
}

}  // namespace Private

const char* mapStatusToString(OfxStatus stat) {
    const char* name = ofxStatusName(stat);
    // The result is not null, so it can be joined to a std::string, as the constructor of
    // Exception::Suite does.
    return name ? name : "UNKNOWN STATUS CODE";
}

namespace Exception {
// The text is the message followed by the status name in brackets, or the status name alone when
// the message is empty.
Suite::Suite(OfxStatus status, const std::string& message)
    : _status(status),
      _what(message.empty() ? std::string(mapStatusToString(status))
                            : message + " (" + mapStatusToString(status) + ")") {}
}  // namespace Exception

void throwSuiteStatusException(OfxStatus stat) {
    // The empty text makes the exception carry just the status name.
    throwSuiteStatusException(stat, std::string());
}

void throwSuiteStatusException(OfxStatus stat, const std::string& what) {
    // Replies are answers, not errors, so they pass like kOfxStatOK. A caller that needs strict
    // success must compare with kOfxStatOK itself, as ImageEffect::fetchClip does. kOfxStatFailed
    // falls to the default and throws.
    switch (stat) {
        case kOfxStatOK:
        case kOfxStatReplyYes:
        case kOfxStatReplyNo:
        case kOfxStatReplyDefault:
            return;
        case kOfxStatErrMemory:
            throw std::bad_alloc();
        default:
            throw Exception::Suite(stat, what);
    }
}

void throwHostMissingSuiteException(const std::string& suiteName) {
    throw Exception::HostInadequate("host does not offer the suite " + suiteName);
}

namespace {

// One row of a table that is read in both directions by toEnum and toString. Both search from the
// top and stop at the first match, so a value or text listed twice would resolve to its earlier
// row.
template <class E>
struct Mapping {
    E value;
    const char* text;
};

const Mapping<ContextEnum> kContexts[] = {
    {eContextGenerator, kOfxImageEffectContextGenerator},   {eContextFilter, kOfxImageEffectContextFilter},
    {eContextTransition, kOfxImageEffectContextTransition}, {eContextPaint, kOfxImageEffectContextPaint},
    {eContextGeneral, kOfxImageEffectContextGeneral},       {eContextRetimer, kOfxImageEffectContextRetimer},
};

const Mapping<BitDepthEnum> kBitDepths[] = {
    {eBitDepthNone, kOfxBitDepthNone},    {eBitDepthUByte, kOfxBitDepthByte},
    {eBitDepthUShort, kOfxBitDepthShort}, {eBitDepthHalf, kOfxBitDepthHalf},
    {eBitDepthFloat, kOfxBitDepthFloat},
};

// ePixelComponentCustom has no row: reading falls back to it in mapStrToPixelComponentEnum, and
// writing it gives kOfxImageComponentNone. A custom type's real name has to be kept as a string.
const Mapping<PixelComponentEnum> kComponents[] = {
    {ePixelComponentNone, kOfxImageComponentNone},
    {ePixelComponentRGBA, kOfxImageComponentRGBA},
    {ePixelComponentRGB, kOfxImageComponentRGB},
    {ePixelComponentAlpha, kOfxImageComponentAlpha},
};

const Mapping<FieldEnum> kFields[] = {
    {eFieldNone, kOfxImageFieldNone},     {eFieldBoth, kOfxImageFieldBoth},
    {eFieldLower, kOfxImageFieldLower},   {eFieldUpper, kOfxImageFieldUpper},
    {eFieldSingle, kOfxImageFieldSingle}, {eFieldDoubled, kOfxImageFieldDoubled},
};

const Mapping<PreMultiplicationEnum> kPremults[] = {
    {eImageOpaque, kOfxImageOpaque},
    {eImagePreMultiplied, kOfxImagePreMultiplied},
    {eImageUnPreMultiplied, kOfxImageUnPreMultiplied},
};

const Mapping<InstanceChangeReason> kReasons[] = {
    {eChangeUserEdit, kOfxChangeUserEdited},
    {eChangePluginEdit, kOfxChangePluginEdited},
    {eChangeTime, kOfxChangeTime},
};

// Taking the table by reference lets the compiler deduce its length, so adding a row needs no
// other change. The comparison is exact, including case.
template <class E, std::size_t N>
E toEnum(const Mapping<E> (&table)[N], const std::string& s, const char* kind) {
    for (const auto& m : table)
        if (s == m.text) return m.value;
    // For a depth string "X" the text reads: unknown bit depth 'X'. Callers that can live with an
    // unknown value catch this type, as readEnumList and optionalEnum do.
    throw Exception::TypeRequest(std::string("unknown ") + kind + " '" + s + "'");
}

// Does not throw: a value without a row gives the fallback. The texts are string literals, so the
// returned pointer stays valid for the life of the program.
template <class E, std::size_t N>
const char* toString(const Mapping<E> (&table)[N], E value, const char* fallback) {
    for (const auto& m : table)
        if (value == m.value) return m.text;
    return fallback;
}

}  // namespace

const char* mapContextEnumToString(ContextEnum context) {
    // A context without a row is written as the general context.
    return toString(kContexts, context, kOfxImageEffectContextGeneral);
}
ContextEnum mapToContextEnum(const std::string& s) {
    return toEnum(kContexts, s, "context");
}

const char* mapBitDepthEnumToString(BitDepthEnum depth) {
    return toString(kBitDepths, depth, kOfxBitDepthNone);
}
BitDepthEnum mapStrToBitDepthEnum(const std::string& s) {
    // An empty depth (a clip whose input is not connected) reads as none.
    if (s.empty()) return eBitDepthNone;
    // Only the empty string is let through above; another unknown depth throws.
    return toEnum(kBitDepths, s, "bit depth");
}

const char* mapPixelComponentEnumToString(PixelComponentEnum components) {
    return toString(kComponents, components, kOfxImageComponentNone);
}
PixelComponentEnum mapStrToPixelComponentEnum(const std::string& s) {
    // Empty means no components and must be caught before the loop, or it would end up as custom.
    if (s.empty()) return ePixelComponentNone;
    for (const auto& m : kComponents)
        if (s == m.text) return m.value;
    // Components outside the standard set are custom, not an error.
    return ePixelComponentCustom;
}

// Has no case for an empty string, which throws like other unknown text. Image therefore tests for
// empty before it comes here.
PreMultiplicationEnum mapStrToPreMultiplicationEnum(const std::string& s) {
    return toEnum(kPremults, s, "premultiplication");
}

// Strict in the same way as the premultiplication mapping: an optional field property has to be
// tested for empty first.
FieldEnum mapStrToFieldEnum(const std::string& s) {
    return toEnum(kFields, s, "field");
}
const char* mapFieldEnumToString(FieldEnum field) {
    return toString(kFields, field, kOfxImageFieldNone);
}

InstanceChangeReason mapToInstanceChangedReason(const std::string& s) {
    return toEnum(kReasons, s, "change reason");
}

}  // namespace OFX
