#pragma once
// One image-effect plug-in of a bundle driven by a host: load, describe,
// describe in context, create instance, unload. Every action goes through
// callAction, which also delivers parameter changes the plug-in queued.
#include <map>
#include <memory>
#include <string>

#include "ofxCore.h"
#include "ofxhost/EffectNode.h"

namespace ofxhost {

class Host;
class EffectInstance;

// Context names as the command line spells them, and their OFX values.
std::string contextFromShortName(const std::string& shortName);  // "" when unknown
std::string statusName(OfxStatus status);

class EffectPlugin {
  public:
    EffectPlugin(Host& host, OfxPlugin* plugin, const std::string& bundlePath = {});
    ~EffectPlugin();  // unloads when loaded
    EffectPlugin(const EffectPlugin&) = delete;
    EffectPlugin& operator=(const EffectPlugin&) = delete;

    Host& host() { return host_; }
    OfxPlugin* ofxPlugin() const { return plugin_; }
    std::string identifier() const;

    // Each returns the plug-in's status; kOfxStatReplyDefault counts as success.
    OfxStatus load();
    OfxStatus describe();
    OfxStatus describeInContext(const std::string& context);
    OfxStatus unload();
    bool loaded() const { return loaded_; }

    // Null until describe / describe in context succeeded.
    EffectNode* descriptor() const { return descriptor_.get(); }
    EffectNode* contextDescriptor(const std::string& context) const;

    // Loads, describes and describes the context as needed, then creates the
    // instance. Throws HostError when an action fails.
    std::unique_ptr<EffectInstance> createInstance(const std::string& context);

    OfxStatus callAction(const char* action, const void* handle, PropertySet* inArgs, PropertySet* outArgs);

  private:
    Host& host_;
    OfxPlugin* plugin_;
    std::string bundlePath_;
    bool loaded_ = false;
    std::unique_ptr<EffectNode> descriptor_;
    std::map<std::string, std::unique_ptr<EffectNode>> contexts_;
};

}  // namespace ofxhost
