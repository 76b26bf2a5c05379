// OFX::PropertySet: typed access to a host property set through the property suite.

#include <atomic>
#include <new>

#include "ofxsCore.h"

namespace OFX {

namespace {

// One flag for all property sets, not one per object; it is atomic, so threads may read and change
// it without a lock. It affects a single status, kOfxStatErrUnknown.
std::atomic<bool> gThrowOnUnsupported{true};

// Turns a failed property call into the matching exception, or into nothing
// when the caller asked for silent failure.
void checkPropertyStatus(OfxStatus stat, const char* property, bool throwOnFailure) {
    // A false throwOnFailure silences every status, a memory failure included, so the caller then
    // sees only the fallback value.
    if (stat == kOfxStatOK || !throwOnFailure) return;
    switch (stat) {
        case kOfxStatErrUnknown:
            // Both switches must be on for an unknown property to throw. With the flag off this
            // returns normally although the call failed, which is why the getters test the status
            // again afterwards.
            if (gThrowOnUnsupported) throw Exception::PropertyUnknownToHost(property);
            return;
        case kOfxStatErrValue:
            throw Exception::PropertyValueIllegalToHost(property);
        case kOfxStatErrMemory:
            throw std::bad_alloc();
        // Any remaining status keeps its code in the exception, with the property name added to
        // the text.
        default:
            throw Exception::Suite(stat, std::string("property ") + property);
    }
}

// The property suite, or null; a missing suite is a host failure when the caller wants to know.
OfxPropertySuiteV1* suite(bool throwOnFailure) {
    // propReset uses the returned pointer without testing it, so with throwOnFailure set this call
    // has to leave by exception when the suite is missing.
    if (!Private::gPropSuite && throwOnFailure) throwHostMissingSuiteException(kOfxPropertySuite);
    return Private::gPropSuite;
}

}  // namespace

// Takes effect for every PropertySet at once, on all threads, until it is set again.
void PropertySet::setThrowOnUnsupportedProperties(bool v) {
    gThrowOnUnsupported = v;
}
bool PropertySet::getThrowOnUnsupportedProperties() {
    return gThrowOnUnsupported;
}

int PropertySet::propGetDimension(const char* property, bool throwOnFailure) const {
    int count = 0;
    OfxPropertySuiteV1* ps = suite(throwOnFailure);
    if (!ps) return 0;
    OfxStatus stat = ps->propGetDimension(_propHandle, property, &count);
    checkPropertyStatus(stat, property, throwOnFailure);
    // The status decides, not count: after a silenced failure, whatever the host wrote there is
    // dropped. An unknown property with the flag off gives 0 even when throwOnFailure is true.
    return stat == kOfxStatOK ? count : 0;
}

// Has no silent mode, but an unknown property still passes quietly while the flag is off.
void PropertySet::propReset(const char* property) {
    OfxPropertySuiteV1* ps = suite(true);
    checkPropertyStatus(ps->propReset(_propHandle, property), property, true);
}

void PropertySet::propSetPointer(const char* property, void* value, int idx, bool throwOnFailure) {
    // With throwOnFailure false and no suite, the write is skipped without a trace. The suite
    // takes the index before the value, the reverse of this method's own order.
    if (OfxPropertySuiteV1* ps = suite(throwOnFailure))
        checkPropertyStatus(ps->propSetPointer(_propHandle, property, idx, value), property, throwOnFailure);
}

void PropertySet::propSetString(const char* property, const std::string& value, int idx,
                                bool throwOnFailure) {
    // The host receives a C string, so text after an embedded null character is lost.
    if (OfxPropertySuiteV1* ps = suite(throwOnFailure))
        checkPropertyStatus(ps->propSetString(_propHandle, property, idx, value.c_str()), property,
                            throwOnFailure);
}

void PropertySet::propSetDouble(const char* property, double value, int idx, bool throwOnFailure) {
    if (OfxPropertySuiteV1* ps = suite(throwOnFailure))
        checkPropertyStatus(ps->propSetDouble(_propHandle, property, idx, value), property, throwOnFailure);
}

void PropertySet::propSetInt(const char* property, int value, int idx, bool throwOnFailure) {
    if (OfxPropertySuiteV1* ps = suite(throwOnFailure))
        checkPropertyStatus(ps->propSetInt(_propHandle, property, idx, value), property, throwOnFailure);
}

void* PropertySet::propGetPointer(const char* property, int idx, bool throwOnFailure) const {
    void* value = nullptr;
    OfxPropertySuiteV1* ps = suite(throwOnFailure);
    if (!ps) return nullptr;
    OfxStatus stat = ps->propGetPointer(_propHandle, property, idx, &value);
    checkPropertyStatus(stat, property, throwOnFailure);
    // A null result can be a stored null pointer or a silenced failure; the caller cannot tell
    // which.
    return stat == kOfxStatOK ? value : nullptr;
}

std::string PropertySet::propGetString(const char* property, int idx, bool throwOnFailure) const {
    char* value = nullptr;
    OfxPropertySuiteV1* ps = suite(throwOnFailure);
    if (!ps) return std::string();
    OfxStatus stat = ps->propGetString(_propHandle, property, idx, &value);
    checkPropertyStatus(stat, property, throwOnFailure);
    // The host owns the returned text; a null text is read as empty.
    return (stat == kOfxStatOK && value) ? std::string(value) : std::string();
}

double PropertySet::propGetDouble(const char* property, int idx, bool throwOnFailure) const {
    double value = 0.0;
    OfxPropertySuiteV1* ps = suite(throwOnFailure);
    if (!ps) return 0.0;
    OfxStatus stat = ps->propGetDouble(_propHandle, property, idx, &value);
    checkPropertyStatus(stat, property, throwOnFailure);
    // A silenced failure reads as 0.0, the same as a stored zero.
    return stat == kOfxStatOK ? value : 0.0;
}

int PropertySet::propGetInt(const char* property, int idx, bool throwOnFailure) const {
    int value = 0;
    OfxPropertySuiteV1* ps = suite(throwOnFailure);
    if (!ps) return 0;
    OfxStatus stat = ps->propGetInt(_propHandle, property, idx, &value);
    checkPropertyStatus(stat, property, throwOnFailure);
    return stat == kOfxStatOK ? value : 0;
}

}  // namespace OFX
