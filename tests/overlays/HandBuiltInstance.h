#pragma once

// What the overlay fixtures share: the plug-in loaded into the headless host,
// the test definitions of tests/overlays/data, and an effect instance built
// by hand with a "Source" and an "Output" clip and exactly the host
// parameters a case needs.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TestFiles.h"
#include "common/Logger.h"
#include "ofxImageEffect.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/EffectNode.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/Host.h"
#include "ofxhost/Param.h"
#include "plugin/GenericPlugin.h"

namespace overlaytest {

// The plug-in as a host lists it: loading it hands the host's suites to the
// support library of this process.
inline OfxPlugin* listedPlugin() {
    static OfxPlugin* plugin = [] {
        Logger::getInstance()->setLogDirectory(processLogFolder());
        OfxPlugin* listed = OfxGetPlugin(0);
        (void)GenericPlugin::factory();  // links the plug-in hook into the program
        return listed;
    }();
    return plugin;
}

// The definition text of a test file in tests/overlays/data.
inline std::string dataFile(const std::string& name) {
    const std::string text = readFile(std::string(VA_TEST_DATA_DIR) + "/" + name);
    if (text.empty()) throw std::runtime_error("no test definition " + name);
    return text;
}

// One host parameter of the hand-built descriptor: an OFX type, a name and
// its starting value (empty: the host's default).
struct HostParam {
    std::string type;
    std::string name;
    std::vector<double> value;
};

// A descriptor called label with the "Source" and "Output" clips and the
// host parameters, and an instance of it in the filter context holding the
// parameters' starting values. No picture is connected yet.
inline void buildInstance(ofxhost::Host& host, ofxhost::EffectPlugin& plugin, const std::string& label,
                          const std::vector<HostParam>& params,
                          std::unique_ptr<ofxhost::EffectNode>& descriptor,
                          std::unique_ptr<ofxhost::EffectInstance>& instance) {
    descriptor = std::make_unique<ofxhost::EffectNode>(host, ofxhost::EffectNode::Kind::Descriptor, label);
    descriptor->defineClip(kOfxImageEffectSimpleSourceClipName);
    descriptor->defineClip(kOfxImageEffectOutputClipName);
    for (const HostParam& param : params) descriptor->params().define(param.type, param.name);
    instance = std::make_unique<ofxhost::EffectInstance>(plugin, kOfxImageEffectContextFilter, *descriptor);
    for (const HostParam& param : params)
        if (!param.value.empty()) instance->param(param.name)->setValue(param.value);
}

// The plug-in's parameter events of host from index first on: "begin <block>",
// "set <name>", "end".
inline std::vector<std::string> paramEventsFrom(const ofxhost::Host& host, size_t first) {
    const std::vector<ofxhost::ParamEvent> all = host.paramEvents();
    std::vector<std::string> out;
    for (size_t i = first; i < all.size(); ++i)
        out.push_back(all[i].name.empty() ? all[i].kind : all[i].kind + " " + all[i].name);
    return out;
}

}  // namespace overlaytest
