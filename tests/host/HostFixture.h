#pragma once
// The test plug-in loaded into a host with given knobs, with an instance.
#include <memory>
#include <string>
#include <vector>

#include "ofxImageEffect.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/Host.h"

namespace ofxhost::testing {

struct LoadedPlugin {
    explicit LoadedPlugin(HostConfig config = {}, const std::string& context = kOfxImageEffectContextFilter);
    ~LoadedPlugin();

    // Texts of the plug-in's log messages that start with prefix, in order.
    std::vector<std::string> logs(const std::string& prefix) const;

    Host host;
    Bundle bundle;
    EffectPlugin plugin;
    std::unique_ptr<EffectInstance> instance;
};

// A w x h picture whose pixel (x, y) is (x, y, x + y, 0.5) / 100.
HostImage ramp(int w, int h);

}  // namespace ofxhost::testing
