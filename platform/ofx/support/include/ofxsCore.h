#ifndef OFXS_CORE_H
#define OFXS_CORE_H

// Core of the C++ support library: the enumerations that stand for the API's
// string values, the status exceptions, the property set wrapper over the
// property suite, and the suite pointers fetched from the host at load.

#include <exception>
#include <stdexcept>
#include <string>

#include "ofxCore.h"
#include "ofxDrawSuite.h"
#include "ofxGPURender.h"
#include "ofxImageEffect.h"
#include "ofxInteract.h"
#include "ofxKeySyms.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxParametricParam.h"
#include "ofxPixels.h"
#include "ofxProgress.h"
#include "ofxProperty.h"
#include "ofxTimeLine.h"

/** Three-dimensional points of the 3D parameters. */
struct Ofx3DPointI {
    int x, y, z;
};

struct Ofx3DPointD {
    double x, y, z;
};

namespace OFX {

enum ContextEnum {
    eContextNone,
    eContextGenerator,
    eContextFilter,
    eContextTransition,
    eContextPaint,
    eContextGeneral,
    eContextRetimer
};

enum BitDepthEnum {
    eBitDepthNone,
    eBitDepthUByte,
    eBitDepthUShort,
    eBitDepthHalf,
    eBitDepthFloat,
    eBitDepthCustom
};

enum PixelComponentEnum {
    ePixelComponentNone,
    ePixelComponentRGBA,
    ePixelComponentRGB,
    ePixelComponentAlpha,
    ePixelComponentCustom
};

enum PreMultiplicationEnum { eImageOpaque, eImagePreMultiplied, eImageUnPreMultiplied };

enum FieldEnum { eFieldNone, eFieldBoth, eFieldLower, eFieldUpper, eFieldSingle, eFieldDoubled };

enum FieldExtractionEnum { eFieldExtractBoth, eFieldExtractSingle, eFieldExtractDoubled };

enum RenderSafetyEnum { eRenderUnsafe, eRenderInstanceSafe, eRenderFullySafe };

enum InstanceChangeReason { eChangeUserEdit, eChangePluginEdit, eChangeTime };

enum NativeOriginEnum { eNativeOriginBottomLeft, eNativeOriginTopLeft, eNativeOriginCenter };

// String <-> enum mappings of the API's values.  The to-enum forms throw
// Exception::TypeRequest for a string the API does not define.
const char* mapContextEnumToString(ContextEnum context);
ContextEnum mapToContextEnum(const std::string& s);
const char* mapBitDepthEnumToString(BitDepthEnum depth);
BitDepthEnum mapStrToBitDepthEnum(const std::string& s);
const char* mapPixelComponentEnumToString(PixelComponentEnum components);
PixelComponentEnum mapStrToPixelComponentEnum(const std::string& s);
PreMultiplicationEnum mapStrToPreMultiplicationEnum(const std::string& s);
FieldEnum mapStrToFieldEnum(const std::string& s);
const char* mapFieldEnumToString(FieldEnum field);
InstanceChangeReason mapToInstanceChangedReason(const std::string& s);

/** Name of a status code ("kOfxStatErrValue"), or "UNKNOWN STATUS CODE". */
const char* mapStatusToString(OfxStatus stat);

namespace Exception {

/** A suite call failed; carries the status that the entry point returns. */
class Suite : public std::exception {
  public:
    explicit Suite(OfxStatus status, const std::string& message = std::string());
    OfxStatus status() const noexcept { return _status; }
    const char* what() const noexcept override { return _what.c_str(); }

  private:
    OfxStatus _status;
    std::string _what;
};

/** The host does not know a property (kOfxStatErrUnknown from the property suite). */
class PropertyUnknownToHost : public std::exception {
  public:
    explicit PropertyUnknownToHost(const std::string& property) : _what(property) {}
    const char* what() const noexcept override { return _what.c_str(); }

  private:
    std::string _what;
};

/** The host refused a property value (kOfxStatErrValue from the property suite). */
class PropertyValueIllegalToHost : public std::exception {
  public:
    explicit PropertyValueIllegalToHost(const std::string& property) : _what(property) {}
    const char* what() const noexcept override { return _what.c_str(); }

  private:
    std::string _what;
};

/** A value of the wrong kind was asked for (an unknown enum string, a parameter of another type). */
class TypeRequest : public std::logic_error {
  public:
    explicit TypeRequest(const std::string& what) : std::logic_error(what) {}
};

/** The host lacks a suite or feature that the plug-in cannot do without. */
class HostInadequate : public std::exception {
  public:
    explicit HostInadequate(const std::string& what) : _what(what) {}
    const char* what() const noexcept override { return _what.c_str(); }

  private:
    std::string _what;
};

}  // namespace Exception

/** Throws for a failed status: std::bad_alloc for kOfxStatErrMemory,
 * Exception::Suite for any other failure; returns for kOfxStatOK and the
 * three reply statuses. */
void throwSuiteStatusException(OfxStatus stat);

/** As throwSuiteStatusException, with a message that names what failed. */
void throwSuiteStatusException(OfxStatus stat, const std::string& what);

/** Throws Exception::HostInadequate naming the missing suite. */
void throwHostMissingSuiteException(const std::string& suiteName);

/** Wrapper over one host property set.  Copyable; the handle is borrowed.
 *
 * Every setter and getter takes a throwOnFailure switch.  With true a failed
 * call throws: PropertyUnknownToHost for an unknown property (only while the
 * process-wide switch setThrowOnUnsupportedProperties is on),
 * PropertyValueIllegalToHost for a refused value, std::bad_alloc, or
 * Exception::Suite.  With false a failure is silent: setters do nothing and
 * getters return 0, null or the empty string.  Optional and extension
 * properties are set with false so that hosts which refuse them still work. */
class PropertySet {
  public:
    PropertySet(OfxPropertySetHandle handle = nullptr) : _propHandle(handle) {}
    virtual ~PropertySet() = default;

    void propSetHandle(OfxPropertySetHandle handle) { _propHandle = handle; }
    OfxPropertySetHandle propSetHandle() const { return _propHandle; }

    /** Process-wide: whether an unknown property throws when throwOnFailure is true (default on). */
    static void setThrowOnUnsupportedProperties(bool v);
    static bool getThrowOnUnsupportedProperties();

    int propGetDimension(const char* property, bool throwOnFailure = true) const;
    void propReset(const char* property);

    void propSetPointer(const char* property, void* value, int idx, bool throwOnFailure = true);
    void propSetString(const char* property, const std::string& value, int idx, bool throwOnFailure = true);
    void propSetDouble(const char* property, double value, int idx, bool throwOnFailure = true);
    void propSetInt(const char* property, int value, int idx, bool throwOnFailure = true);

    void propSetPointer(const char* property, void* value, bool throwOnFailure = true) {
        propSetPointer(property, value, 0, throwOnFailure);
    }
    void propSetString(const char* property, const std::string& value, bool throwOnFailure = true) {
        propSetString(property, value, 0, throwOnFailure);
    }
    void propSetDouble(const char* property, double value, bool throwOnFailure = true) {
        propSetDouble(property, value, 0, throwOnFailure);
    }
    void propSetInt(const char* property, int value, bool throwOnFailure = true) {
        propSetInt(property, value, 0, throwOnFailure);
    }

    void* propGetPointer(const char* property, int idx, bool throwOnFailure = true) const;
    std::string propGetString(const char* property, int idx, bool throwOnFailure = true) const;
    double propGetDouble(const char* property, int idx, bool throwOnFailure = true) const;
    int propGetInt(const char* property, int idx, bool throwOnFailure = true) const;

    void* propGetPointer(const char* property, bool throwOnFailure = true) const {
        return propGetPointer(property, 0, throwOnFailure);
    }
    std::string propGetString(const char* property, bool throwOnFailure = true) const {
        return propGetString(property, 0, throwOnFailure);
    }
    double propGetDouble(const char* property, bool throwOnFailure = true) const {
        return propGetDouble(property, 0, throwOnFailure);
    }
    int propGetInt(const char* property, bool throwOnFailure = true) const {
        return propGetInt(property, 0, throwOnFailure);
    }

  private:
    OfxPropertySetHandle _propHandle;
};

namespace Private {

// Host record and suites.  Set by the plug-in's setHost and by the load action
// (the first load fetches them, the last unload clears them); read by every
// other action.  The host serialises load and unload against all other actions,
// so no lock guards them.  Suites a host does not offer stay null.
extern OfxHost* gHost;
extern OfxImageEffectSuiteV1* gEffectSuite;
extern OfxPropertySuiteV1* gPropSuite;
extern OfxParameterSuiteV1* gParamSuite;
extern OfxMemorySuiteV1* gMemorySuite;
extern OfxMultiThreadSuiteV1* gThreadSuite;
extern OfxMessageSuiteV1* gMessageSuite;
extern OfxMessageSuiteV2* gMessageSuiteV2;
extern OfxProgressSuiteV1* gProgressSuiteV1;
extern OfxProgressSuiteV2* gProgressSuiteV2;
extern OfxTimeLineSuiteV1* gTimeLineSuite;
extern OfxParametricParameterSuiteV1* gParametricParameterSuite;
extern OfxInteractSuiteV1* gInteractSuite;
extern const OfxDrawSuiteV1* gDrawSuite;

/** Fetches a suite from the host; null when the host has no such suite or no host is set. */
const void* fetchSuite(const char* suiteName, int suiteVersion, bool optional = false);

/** Maps the exception being handled to the status an entry point returns:
 * an Exception::Suite its own status (kOfxStatFailed if that status is OK),
 * std::bad_alloc kOfxStatErrMemory, Exception::HostInadequate
 * kOfxStatErrMissingHostFeature, anything else kOfxStatFailed.  Call only
 * from inside a catch block. */
OfxStatus statusOfCurrentException() noexcept;

}  // namespace Private

}  // namespace OFX

#endif  // OFXS_CORE_H
