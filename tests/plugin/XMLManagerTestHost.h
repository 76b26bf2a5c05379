#pragma once

// An effect descriptor of the headless host, in this process, for the tests
// of the parameter and input managers: the support library's suite pointers
// point at the host's suites for the fixture's lifetime, and the tests read
// back what the managers defined from the host's own records.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ofxParam.h"
#include "ofxParametricParam.h"
#include "ofxhost/EffectNode.h"
#include "ofxhost/Host.h"
#include "ofxsImageEffect.h"
#include "ofxsParam.h"

#include "../definition/XMLEffectDefinitionTestSupport.h"
#include "PluginTestSupport.h"

namespace manager_test {

class DescriptorHost {
  public:
    DescriptorHost() : node_(host_, ofxhost::EffectNode::Kind::Descriptor, "effect descriptor") {
        namespace P = OFX::Private;
        P::gHost = host_.ofxHost();
        P::gPropSuite = suite<OfxPropertySuiteV1>(kOfxPropertySuite);
        P::gEffectSuite = suite<OfxImageEffectSuiteV1>(kOfxImageEffectSuite);
        P::gParamSuite = suite<OfxParameterSuiteV1>(kOfxParameterSuite);
        P::gParametricParameterSuite = suite<OfxParametricParameterSuiteV1>(kOfxParametricParameterSuite);
        descriptor_ = std::make_unique<OFX::ImageEffectDescriptor>(node_.handle());
    }
    // Puts back the suite pointers found at construction: other tests of the
    // program load the plug-in through the support library, which fetches
    // them once per load.
    ~DescriptorHost() {
        descriptor_.reset();
        namespace P = OFX::Private;
        P::gHost = saved_.host;
        P::gPropSuite = saved_.prop;
        P::gEffectSuite = saved_.effect;
        P::gParamSuite = saved_.param;
        P::gParametricParameterSuite = saved_.parametric;
    }
    DescriptorHost(const DescriptorHost&) = delete;
    DescriptorHost& operator=(const DescriptorHost&) = delete;

    OFX::ImageEffectDescriptor& descriptor() { return *descriptor_; }
    ofxhost::Host& host() { return host_; }
    ofxhost::EffectNode& node() { return node_; }

    // The host's parameter of that name; null when it was never defined.
    ofxhost::Param* param(const std::string& name) const { return node_.params().find(name); }

    // The parameter's property set; fails the test when it does not exist.
    const ofxhost::PropertySet& props(const std::string& name) const {
        const ofxhost::Param* p = param(name);
        if (p == nullptr) {
            ADD_FAILURE() << "parameter '" << name << "' was not defined";
            static const ofxhost::PropertySet empty;
            return empty;
        }
        return p->properties();
    }

    // Names of the defined parameters, pages and groups, in definition order.
    std::vector<std::string> definedNames() const {
        std::vector<std::string> names;
        for (const ofxhost::ParamDefinition& d : host_.paramDefinitions()) names.push_back(d.name);
        return names;
    }

    // Whether the plug-in wrote that property of the parameter (as opposed
    // to the host's default for the kind).
    bool wrote(const std::string& paramName, const std::string& property) const {
        for (const ofxhost::PropertyWrite& w : host_.propertyWrites())
            if (w.owner == "param " + paramName && w.property == property) return true;
        return false;
    }

    const ofxhost::Clip* clip(const std::string& name) const { return node_.clip(name); }

  private:
    template <class Suite>
    Suite* suite(const char* name) {
        return static_cast<Suite*>(const_cast<void*>(host_.fetchSuite(name, 1)));
    }

    struct Suites {
        OfxHost* host = OFX::Private::gHost;
        OfxPropertySuiteV1* prop = OFX::Private::gPropSuite;
        OfxImageEffectSuiteV1* effect = OFX::Private::gEffectSuite;
        OfxParameterSuiteV1* param = OFX::Private::gParamSuite;
        OfxParametricParameterSuiteV1* parametric = OFX::Private::gParametricParameterSuite;
    };

    Suites saved_;  // first member: saved before the constructor changes them
    ofxhost::Host host_;
    ofxhost::EffectNode node_;
    std::unique_ptr<OFX::ImageEffectDescriptor> descriptor_;
};

// Reads what the managers log. The whole test program shares one log file,
// which the plug-in hook opens once in the folder the plug-in tests chose;
// this fixture only raises the level to DEBUG for the test and reads the
// lines added since, and leaves the level at INFO, where the hook leaves it.
class ManagerLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plugintest::listedPlugin();
        Logger::getInstance()->setDebugLevel(LOG_DEBUG);
        log_.next();
    }
    void TearDown() override { Logger::getInstance()->setDebugLevel(LOG_INFO); }

    // Everything logged since the previous call (or the test's start).
    std::string newLogText() { return log_.next(); }
    static bool logged(const std::string& log, const std::string& line) {
        return log.find(line + "\n") != std::string::npos;
    }

  private:
    LogReader log_{plugintest::logPath()};
};

// A parameter record with the fields the creators read, as the parser leaves
// them for a parameter written without optional attributes.
inline XMLEffectDefinition::ParameterDef paramDef(const std::string& name, const std::string& type) {
    XMLEffectDefinition::ParameterDef param;
    param.name = name;
    param.type = parameterTypeFromWord(type);
    param.typeWord = type;
    param.label = name;
    param.resDependent = "none";
    return param;
}

inline XMLEffectDefinition::ParameterComponentDef component(const std::string& name, double defaultValue,
                                                            double minValue = 0.0, double maxValue = 1.0,
                                                            double increment = 0.0) {
    XMLEffectDefinition::ParameterComponentDef c;
    c.name = name;
    c.defaultValue = defaultValue;
    c.minValue = minValue;
    c.maxValue = maxValue;
    c.increment = increment;
    return c;
}

}  // namespace manager_test
