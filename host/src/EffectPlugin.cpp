/*
 * Drives one plug-in through its main entry: load, describe, describe in context, then instance
 * creation. createInstance() runs whichever earlier steps are still due and reuses the descriptors
 * they left. unload() drops those descriptors, so a later load starts over with describe.
 */
#include "ofxhost/EffectPlugin.h"

#include "ofxhost/DeviceRuntime.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/Host.h"
#include "ofxhost/HostError.h"
#include "ofxStatusNames.h"

namespace ofxhost {

// The match is exact: "filter" is known, "Filter" gives an empty string.
std::string contextFromShortName(const std::string& shortName) {
    if (shortName == "filter") return kOfxImageEffectContextFilter;
    if (shortName == "general") return kOfxImageEffectContextGeneral;
    if (shortName == "transition") return kOfxImageEffectContextTransition;
    if (shortName == "generator") return kOfxImageEffectContextGenerator;
    return {};
}

// A code without a name keeps its number: 1234 would read "status 1234".
std::string statusName(OfxStatus status) {
    const char* name = ofxStatusName(status);
    return name ? name : "status " + std::to_string(status);
}

namespace {

// kOfxStatReplyDefault means the plug-in left the action to the host's default behaviour, which is
// no failure.
bool succeeded(OfxStatus status) {
    return status == kOfxStatOK || status == kOfxStatReplyDefault;
}

}  // namespace

EffectPlugin::EffectPlugin(Host& host, OfxPlugin* plugin, const std::string& bundlePath)
    : host_(host), plugin_(plugin), bundlePath_(bundlePath) {
    // Refused here because the other methods dereference plugin_ without checking it.
    if (!plugin_) throw HostError("no plug-in");
}

EffectPlugin::~EffectPlugin() {
    if (loaded_) unload();
}

std::string EffectPlugin::identifier() const {
    return plugin_->pluginIdentifier ? plugin_->pluginIdentifier : "";
}

// Every action goes through here, so the device runtime setting is applied before each call into
// the plug-in. Absent argument sets are passed as null handles.
OfxStatus EffectPlugin::callAction(const char* action, const void* handle, PropertySet* inArgs,
                                   PropertySet* outArgs) {
    if (!plugin_->mainEntry) return kOfxStatErrMissingHostFeature;
    device::shareWithPlugins(host_.config().sharesDeviceRuntime);
    return plugin_->mainEntry(action, handle, inArgs ? inArgs->handle() : nullptr,
                              outArgs ? outArgs->handle() : nullptr);
}

OfxStatus EffectPlugin::load() {
    if (loaded_) return kOfxStatOK;
    // OpenFX requires the host to be set before the first action, which may already use it.
    if (plugin_->setHost) plugin_->setHost(host_.ofxHost());
    const OfxStatus status = callAction(kOfxActionLoad, nullptr, nullptr, nullptr);
    // After a failed load the flag stays false: the next load() tries again, and the destructor
    // sends no unload action.
    loaded_ = succeeded(status);
    return status;
}

OfxStatus EffectPlugin::unload() {
    if (!loaded_) return kOfxStatOK;
    // The descriptors go while the plug-in is still loaded. The flag is cleared whatever the
    // action returns, so a second unload() does nothing.
    contexts_.clear();
    descriptor_.reset();
    loaded_ = false;
    return callAction(kOfxActionUnload, nullptr, nullptr, nullptr);
}

// The defaults are set before the action runs, so that the plug-in can read them and overwrite
// what it wants. The node is kept only on success; a failure leaves any earlier descriptor in
// place.
OfxStatus EffectPlugin::describe() {
    auto node = std::make_unique<EffectNode>(host_, EffectNode::Kind::Descriptor, "effect descriptor");
    PropertySet& p = node->properties();
    const std::string id = identifier();
    p.setString(kOfxPropType, kOfxTypeImageEffect);
    p.setString(kOfxPropLabel, id);
    p.setString(kOfxPropShortLabel, id);
    p.setString(kOfxPropLongLabel, id);
    p.setString(kOfxPropPluginDescription, "");
    p.setString(kOfxImageEffectPluginPropGrouping, "");
    p.setStrings(kOfxImageEffectPropSupportedContexts, {});
    p.setStrings(kOfxImageEffectPropSupportedPixelDepths, {});
    p.setInt(kOfxImageEffectPluginPropSingleInstance, 0);
    p.setString(kOfxImageEffectPluginRenderThreadSafety, kOfxImageEffectRenderInstanceSafe);
    p.setInt(kOfxImageEffectPluginPropHostFrameThreading, 1);
    p.setPointer(kOfxImageEffectPluginPropOverlayInteractV1, nullptr);
    p.setInt(kOfxImageEffectPropSupportsMultiResolution, 1);
    p.setInt(kOfxImageEffectPropSupportsTiles, 1);
    p.setInt(kOfxImageEffectPropTemporalClipAccess, 0);
    p.setInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, 1);
    p.setInt(kOfxImageEffectPropSupportsMultipleClipDepths, 0);
    p.setInt(kOfxImageEffectPropSupportsMultipleClipPARs, 0);
    p.setStrings(kOfxImageEffectPropClipPreferencesSlaveParam, {});
    p.setString(kOfxPluginPropFilePath, bundlePath_);
    const OfxStatus status = callAction(kOfxActionDescribe, node->handle(), nullptr, nullptr);
    if (succeeded(status)) descriptor_ = std::move(node);
    return status;
}

// Needs a successful describe() first, whose resulting properties are the starting point for this
// context.
OfxStatus EffectPlugin::describeInContext(const std::string& context) {
    if (!descriptor_) return kOfxStatErrBadHandle;
    auto node = std::make_unique<EffectNode>(host_, EffectNode::Kind::Descriptor, "context descriptor");
    node->properties().copyFrom(descriptor_->properties());
    node->properties().setString(kOfxImageEffectPropContext, context);
    PropertySet inArgs(&host_, "describe in context args");
    inArgs.setString(kOfxImageEffectPropContext, context);
    const OfxStatus status =
        callAction(kOfxImageEffectActionDescribeInContext, node->handle(), &inArgs, nullptr);
    // Replaces an earlier node for the same context, which ends the life of pointers
    // contextDescriptor() returned for it.
    if (succeeded(status)) contexts_[context] = std::move(node);
    return status;
}

// The node stays owned by contexts_; null means the context has not been described.
EffectNode* EffectPlugin::contextDescriptor(const std::string& context) const {
    auto it = contexts_.find(context);
    return it == contexts_.end() ? nullptr : it->second.get();
}

// Any failing step throws with its status name, but the steps already completed are kept for the
// next call.
std::unique_ptr<EffectInstance> EffectPlugin::createInstance(const std::string& context) {
    OfxStatus status = load();
    if (!succeeded(status)) throw HostError("load action failed: " + statusName(status));
    if (!descriptor_) {
        status = describe();
        if (!succeeded(status)) throw HostError("describe action failed: " + statusName(status));
    }
    if (!contextDescriptor(context)) {
        status = describeInContext(context);
        if (!succeeded(status)) throw HostError("describe in context failed: " + statusName(status));
    }
    // The lookup cannot be null here: either the entry existed or describeInContext() has just
    // stored it.
    auto instance = std::make_unique<EffectInstance>(*this, context, *contextDescriptor(context));
    status = instance->create();
    if (!succeeded(status)) throw HostError("create instance failed: " + statusName(status));
    return instance;
}

}  // namespace ofxhost
