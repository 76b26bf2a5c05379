// OFX::ImageEffectHostDescription: what the host says about itself, read from
// the host property set at the first load.

#include "ofxsImageEffect.h"
#include "ofxsImageEffectPrivate.h"

namespace OFX {

namespace {

// Written by the first load, cleared by the last unload; the host serialises
// both against every other action, which only read it.
ImageEffectHostDescription gHostDescription;
// True only while gHostDescription holds a complete description; getImageEffectHostDescription
// hides the object otherwise.
bool gHostDescriptionValid = false;

// Property reads for optional host properties: a value the host does not give
// leaves the fallback.
int readInt(const PropertySet& props, const char* property, int idx, int fallback) {
    // The dimension is checked first, so a short property gives the fallback for its missing
    // entries. If a host gives only one number for the API version, index 0 reads that number and
    // index 1 reads the fallback.
    return props.propGetDimension(property, false) > idx ? props.propGetInt(property, idx, false) : fallback;
}

// A missing flag reads as false, so a feature counts as supported only when the host says so.
bool readFlag(const PropertySet& props, const char* property) {
    return readInt(props, property, 0, 0) != 0;
}

// GPU render extension properties are the strings "false", "true" or "needed".
bool readSupportString(const PropertySet& props, const char* property) {
    const std::string v = props.propGetString(property, 0, false);
    // "needed" counts as support too; a missing property or other text reads as no support.
    return v == "true" || v == "needed";
}

// Reads a string list into enum values, in the host's order and with duplicates kept. What happens
// to an unknown entry depends on the mapper: contexts and bit depths throw and are skipped, while
// components do not throw, so unknown ones stay in the list as ePixelComponentCustom.
template <class E>
void readEnumList(const PropertySet& props, const char* property, E (*toEnum)(const std::string&),
                  std::vector<E>& out) {
    out.clear();
    const int n = props.propGetDimension(property, false);
    for (int i = 0; i < n; ++i) {
        // The try is inside the loop, so one unknown entry costs only itself and the later ones
        // are still read.
        try {
            out.push_back(toEnum(props.propGetString(property, i, false)));
        } catch (const Exception::TypeRequest&) {
            // A value this library does not know (a newer context) is skipped.
        }
    }
}

}  // namespace

// Searches the list the host gave; an empty list supports nothing.
bool ImageEffectHostDescription::supportsContext(ContextEnum context) const {
    for (ContextEnum c : supportedContexts)
        if (c == context) return true;
    return false;
}

bool ImageEffectHostDescription::supportsBitDepth(BitDepthEnum depth) const {
    for (BitDepthEnum d : supportedPixelDepths)
        if (d == depth) return true;
    return false;
}

// Asking for ePixelComponentCustom succeeds if the host listed at least one component type outside
// the standard set, without telling which.
bool ImageEffectHostDescription::supportsPixelComponent(PixelComponentEnum component) const {
    for (PixelComponentEnum c : supportedComponents)
        if (c == component) return true;
    return false;
}

// Null before a successful load, after the unload, and when the host gave no name, so callers must
// test it. The object belongs to the library and must not be deleted.
ImageEffectHostDescription* getImageEffectHostDescription() {
    return gHostDescriptionValid ? &gHostDescription : nullptr;
}

namespace Private {

// Call this after the suites are fetched: it reads properties through gPropSuite, and some fields
// are derived from whether the optional suite pointers are set.
void fetchHostDescription() {
    // Resetting first means that an early return below leaves defaults rather than values from an
    // earlier load.
    gHostDescription = ImageEffectHostDescription();
    gHostDescriptionValid = false;
    if (!gHost || !gHost->host || !gPropSuite) return;

    const PropertySet host(gHost->host);
    // The name is what makes a description: a host without one is treated as
    // having given none.
    if (host.propGetDimension(kOfxPropName, false) < 1) return;
    ImageEffectHostDescription& d = gHostDescription;
    d.hostName = host.propGetString(kOfxPropName, 0, false);
    // The host name may already be stored at this point, but the valid flag is still false, so the
    // partial description is not handed out.
    if (d.hostName.empty()) return;

    d.hostLabel = host.propGetString(kOfxPropLabel, 0, false);
    // A host that gives no API version is taken as 1.0.
    d.APIVersionMajor = readInt(host, kOfxPropAPIVersion, 0, 1);
    d.APIVersionMinor = readInt(host, kOfxPropAPIVersion, 1, 0);
    d.versionMajor = readInt(host, kOfxPropVersion, 0, 0);
    d.versionMinor = readInt(host, kOfxPropVersion, 1, 0);
    d.versionMicro = readInt(host, kOfxPropVersion, 2, 0);
    d.versionLabel = host.propGetString(kOfxPropVersionLabel, 0, false);
    d.hostIsBackground = readFlag(host, kOfxImageEffectHostPropIsBackground);
    d.supportsOverlays = readFlag(host, kOfxImageEffectPropSupportsOverlays);
    d.supportsMultiResolution = readFlag(host, kOfxImageEffectPropSupportsMultiResolution);
    d.supportsTiles = readFlag(host, kOfxImageEffectPropSupportsTiles);
    d.temporalClipAccess = readFlag(host, kOfxImageEffectPropTemporalClipAccess);
    d.supportsMultipleClipDepths = readFlag(host, kOfxImageEffectPropSupportsMultipleClipDepths);
    d.supportsMultipleClipPARs = readFlag(host, kOfxImageEffectPropSupportsMultipleClipPARs);
    d.supportsSetableFrameRate = readFlag(host, kOfxImageEffectPropSetableFrameRate);
    d.supportsSetableFielding = readFlag(host, kOfxImageEffectPropSetableFielding);
    d.supportsStringAnimation = readFlag(host, kOfxParamHostPropSupportsStringAnimation);
    d.supportsCustomInteract = readFlag(host, kOfxParamHostPropSupportsCustomInteract);
    d.supportsChoiceAnimation = readFlag(host, kOfxParamHostPropSupportsChoiceAnimation);
    d.supportsBooleanAnimation = readFlag(host, kOfxParamHostPropSupportsBooleanAnimation);
    d.supportsCustomAnimation = readFlag(host, kOfxParamHostPropSupportsCustomAnimation);
    d.supportsParametricAnimation = readFlag(host, kOfxParamHostPropSupportsParametricAnimation);
    d.supportsRenderQualityDraft = readFlag(host, kOfxImageEffectPropRenderQualityDraft);
    // These four come from the suite pointers, not from host properties: what counts is whether
    // the suite was really obtained. Either version of the progress suite is enough, as
    // ImageEffect can use both.
    d.supportsParametricParameter = gParametricParameterSuite != nullptr;
    d.supportsProgressSuite = gProgressSuiteV1 != nullptr || gProgressSuiteV2 != nullptr;
    d.supportsTimeLineSuite = gTimeLineSuite != nullptr;
    d.supportsDrawSuite = gDrawSuite != nullptr;
    d.supportsOpenGLRender = readSupportString(host, kOfxImageEffectPropOpenGLRenderSupported);
    d.supportsCudaRender = readSupportString(host, kOfxImageEffectPropCudaRenderSupported);
    d.supportsCudaStream = readSupportString(host, kOfxImageEffectPropCudaStreamSupported);
    d.supportsMetalRender = readSupportString(host, kOfxImageEffectPropMetalRenderSupported);
    d.supportsOpenCLRender = readSupportString(host, kOfxImageEffectPropOpenCLRenderSupported);

    // A missing or unknown origin ends in the last branch and reads as bottom left.
    const std::string origin = host.propGetString(kOfxImageEffectHostPropNativeOrigin, 0, false);
    d.nativeOrigin = origin == kOfxHostNativeOriginTopLeft  ? eNativeOriginTopLeft
                     : origin == kOfxHostNativeOriginCenter ? eNativeOriginCenter
                                                            : eNativeOriginBottomLeft;

    // The fallback of -1 keeps a host that reports no maximum apart from one that reports 0.
    d.maxParameters = readInt(host, kOfxParamHostPropMaxParameters, 0, -1);
    d.maxPages = readInt(host, kOfxParamHostPropMaxPages, 0, 0);
    // One property holds both numbers: rows at index 0, columns at index 1.
    d.pageRowCount = readInt(host, kOfxParamHostPropPageRowColumnCount, 0, 0);
    d.pageColumnCount = readInt(host, kOfxParamHostPropPageRowColumnCount, 1, 0);

    readEnumList(host, kOfxImageEffectPropSupportedContexts, &mapToContextEnum, d.supportedContexts);
    readEnumList(host, kOfxImageEffectPropSupportedPixelDepths, &mapStrToBitDepthEnum,
                 d.supportedPixelDepths);
    readEnumList(host, kOfxImageEffectPropSupportedComponents, &mapStrToPixelComponentEnum,
                 d.supportedComponents);

    // Set last, so an exception in the reads above leaves the description hidden.
    gHostDescriptionValid = true;
}

// Assigning a fresh object drops the old strings and lists. A pointer taken earlier still points
// at the same object but then sees only defaults.
void clearHostDescription() {
    gHostDescription = ImageEffectHostDescription();
    gHostDescriptionValid = false;
}

}  // namespace Private

}  // namespace OFX
