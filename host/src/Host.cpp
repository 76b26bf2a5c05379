/*
 * Presents the host to OFX plug-ins: a property set describes what it can do, and suites are
 * handed out by name and version. A plug-in holds only the OfxHost struct, whose host handle leads
 * back through the property set to the Host object. The host also keeps lists of property writes,
 * parameter definitions, messages, parameter events and progress lines, which are appended to and
 * copied out under one mutex. A second mutex guards the CUDA stream that is created on first use.
 */
#include "ofxhost/Host.h"

#include <cstring>

#include "Suites.h"
#include "ofxGPURender.h"
#include "ofxhost/DeviceRuntime.h"

namespace ofxhost {

// An empty name leaves the default configuration untouched; any other name replaces both name and
// label, and the remaining fields keep their defaults.
HostConfig HostConfig::forHost(const std::string& hostName) {
    HostConfig config;
    if (hostName.empty()) return config;
    config.name = hostName;
    config.label = hostName;
    return config;
}

// The property set is given this Host as its owner, since fetchSuiteEntry has nothing but the
// handle to find the Host by. The entry is static because OFX calls it through a plain C function
// pointer.
Host::Host(HostConfig config) : config_(std::move(config)), properties_(this, "host") {
    ofxHost_.host = properties_.handle();
    ofxHost_.fetchSuite = &Host::fetchSuiteEntry;
    refreshDescription();
}

// Only a stream made by renderCudaStream is destroyed; one supplied in config_.cudaStream stays
// with whoever supplied it.
Host::~Host() {
    if (ownStream_) device::destroyStream(ownStream_);
}

// Rewrites the description from config_. Each value is set outright, so a repeated call replaces
// what an earlier one wrote.
void Host::refreshDescription() {
    PropertySet& p = properties_;
    p.setString(kOfxPropType, kOfxTypeImageEffectHost);
    if (config_.describeHost) {
        p.setString(kOfxPropName, config_.name);
        p.setString(kOfxPropLabel, config_.label);
    } else {
        // Matters when an earlier call had set them: with describeHost off, a plug-in that asks
        // must find no name or label, not a stale one.
        p.remove(kOfxPropName);
        p.remove(kOfxPropLabel);
    }
    p.setInts(kOfxPropVersion, {config_.version[0], config_.version[1], config_.version[2]});
    p.setString(kOfxPropVersionLabel, config_.versionLabel);
    p.setInts(kOfxPropAPIVersion, {config_.apiVersion[0], config_.apiVersion[1]});
    // Tells plug-ins that no interactive user interface is present.
    p.setInt(kOfxImageEffectHostPropIsBackground, 1);
    p.setInt(kOfxImageEffectPropSupportsOverlays, config_.supportsOverlays ? 1 : 0);
    p.setInt(kOfxImageEffectPropSupportsMultiResolution, 1);
    p.setInt(kOfxImageEffectPropSupportsTiles, 1);
    p.setInt(kOfxImageEffectPropTemporalClipAccess, 1);
    p.setStrings(kOfxImageEffectPropSupportedComponents, {kOfxImageComponentRGBA, kOfxImageComponentAlpha});
    p.setStrings(
        kOfxImageEffectPropSupportedContexts,
        {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral, kOfxImageEffectContextTransition});
    // Float is the one depth offered because ImageBuffer lays out each pixel as 16 bytes, four
    // floats.
    p.setStrings(kOfxImageEffectPropSupportedPixelDepths, {kOfxBitDepthFloat});
    p.setInt(kOfxImageEffectPropSupportsMultipleClipDepths, 0);
    p.setInt(kOfxImageEffectPropSupportsMultipleClipPARs, 0);
    p.setInt(kOfxImageEffectPropSetableFrameRate, 0);
    p.setInt(kOfxImageEffectPropSetableFielding, 0);
    p.setInt(kOfxImageEffectInstancePropSequentialRender, 0);
    p.setString(kOfxImageEffectHostPropNativeOrigin, kOfxHostNativeOriginBottomLeft);
    p.setInt(kOfxParamHostPropSupportsCustomInteract, 0);
    p.setInt(kOfxParamHostPropSupportsStringAnimation, 0);
    p.setInt(kOfxParamHostPropSupportsChoiceAnimation, 0);
    p.setInt(kOfxParamHostPropSupportsBooleanAnimation, 0);
    p.setInt(kOfxParamHostPropSupportsCustomAnimation, 0);
    p.setInt(kOfxParamHostPropSupportsParametricAnimation, 0);
    // In the OFX standard -1 means that the number of parameters has no limit.
    p.setInt(kOfxParamHostPropMaxParameters, -1);
    // Zero pages tells plug-ins that there is no paged parameter layout, hence the zero rows and
    // columns below.
    p.setInt(kOfxParamHostPropMaxPages, 0);
    p.setInts(kOfxParamHostPropPageRowColumnCount, {0, 0});
    p.setPointer(kOfxPropHostOSHandle, nullptr);
    p.setInt(kOfxImageEffectPropRenderQualityDraft, 0);
    // The GPU support properties are strings in the standard, "true" or "false", unlike the 0 and
    // 1 flags above.
    p.setString(kOfxImageEffectPropOpenGLRenderSupported, "false");
    p.setString(kOfxImageEffectPropCudaRenderSupported, config_.supportsCudaRender ? "true" : "false");
    p.setString(kOfxImageEffectPropCudaStreamSupported, config_.supportsCudaStream ? "true" : "false");
    p.setString(kOfxImageEffectPropOpenCLRenderSupported, config_.supportsOpenCLRender ? "true" : "false");
    p.setString(kOfxImageEffectPropMetalRenderSupported, config_.supportsMetalRender ? "true" : "false");
}

// The C entry that plug-ins call. A handle that gives no property set, a set without a host, or a
// null name yields null, which a plug-in reads as a suite not offered.
const void* Host::fetchSuiteEntry(OfxPropertySetHandle hostHandle, const char* suiteName, int suiteVersion) {
    PropertySet* set = PropertySet::fromHandle(hostHandle);
    if (!set || !set->host() || !suiteName) return nullptr;
    return set->host()->fetchSuite(suiteName, suiteVersion);
}

// Name and version must both match exactly, so a plug-in can ask for a newer version and fall
// back: the message suite gives different tables for versions 1 and 2, and null for 3.
const void* Host::fetchSuite(const char* suiteName, int v) const {
    // As a std::string, the name is compared by its text below; two char pointers would be
    // compared by address.
    const std::string name = suiteName;
    if (name == kOfxPropertySuite && v == 1) return propertySuite();
    if (name == kOfxImageEffectSuite && v == 1) return imageEffectSuite();
    if (name == kOfxParameterSuite && v == 1) return parameterSuite();
    if (name == kOfxParametricParameterSuite && v == 1) return parametricParameterSuite();
    if (name == kOfxMemorySuite && v == 1) return memorySuite();
    if (name == kOfxMultiThreadSuite && v == 1) return multiThreadSuite();
    if (name == kOfxMessageSuite && v == 1) return messageSuiteV1();
    if (name == kOfxMessageSuite && v == 2) return messageSuiteV2();
    if (name == kOfxProgressSuite && v == 1) return progressSuiteV1();
    if (name == kOfxProgressSuite && v == 2) return progressSuiteV2();
    if (name == kOfxTimeLineSuite && v == 1) return timeLineSuite();
    if (name == kOfxInteractSuite && v == 1) return interactSuite();
    if (name == kOfxDrawSuite && v == 1) return drawSuite();
    return nullptr;
}

bool Host::isRefused(const std::string& property) const {
    return config_.refusedProperties.count(property) != 0;
}

// The stream for CUDA renders: the configured one if there is one, else one created on first
// request, else null.
void* Host::renderCudaStream() {
    // A configured stream wins and needs no lock. When creation is off as well, the value returned
    // here is null.
    if (config_.cudaStream || !config_.createCudaStream) return config_.cudaStream;
    std::lock_guard<std::mutex> lock(streamMutex_);
    // Tested under the lock, so two threads asking at once share one stream. If creation returns
    // null, nothing is stored and the next call tries again.
    if (!ownStream_) ownStream_ = device::createStream();
    return ownStream_;
}

// All the record lists share recordMutex_: an append can move a vector's storage while another
// thread is copying it.
void Host::recordPropertyWrite(PropertyWrite write) {
    std::lock_guard<std::mutex> lock(recordMutex_);
    propertyWrites_.push_back(std::move(write));
}

void Host::recordParamDefinition(ParamDefinition definition) {
    std::lock_guard<std::mutex> lock(recordMutex_);
    paramDefinitions_.push_back(std::move(definition));
}

void Host::recordMessage(HostMessage message) {
    std::lock_guard<std::mutex> lock(recordMutex_);
    messages_.push_back(std::move(message));
}

void Host::recordParamEvent(ParamEvent event) {
    std::lock_guard<std::mutex> lock(recordMutex_);
    paramEvents_.push_back(std::move(event));
}

void Host::recordProgress(const std::string& line) {
    std::lock_guard<std::mutex> lock(recordMutex_);
    progress_.push_back(line);
}

// Returns a copy, made before the lock is released, so the caller can walk it while other threads
// go on recording. The other getters work the same way.
std::vector<PropertyWrite> Host::propertyWrites() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return propertyWrites_;
}

std::vector<ParamDefinition> Host::paramDefinitions() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return paramDefinitions_;
}

std::vector<HostMessage> Host::messages() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return messages_;
}

std::vector<ParamEvent> Host::paramEvents() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return paramEvents_;
}

std::vector<std::string> Host::progress() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return progress_;
}

// One hold of the lock covers all five lists, so no new record can land between two of the clears.
void Host::clearRecords() {
    std::lock_guard<std::mutex> lock(recordMutex_);
    propertyWrites_.clear();
    paramDefinitions_.clear();
    messages_.clear();
    paramEvents_.clear();
    progress_.clear();
}

}  // namespace ofxhost
