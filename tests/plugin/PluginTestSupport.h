#pragma once

// Drives the plug-in in-process through the headless host: the support
// library's entry points, the one factory and its test seams all live in the
// test program, so a test can swap the definition, point the preset folders
// elsewhere and read the log.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TestFiles.h"
#include "common/Logger.h"
#include "definition/EffectDefinitionRegistry.h"
#include "definition/EmbeddedDefinition.h"
#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxParam.h"
#include "ofxhost/EffectNode.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/Host.h"
#include "ofxhost/Param.h"
#include "plugin/GenericEffectFactory.h"
#include "plugin/GenericPlugin.h"
#include "presets/PresetManager.h"

namespace plugintest {

// The log file that the plug-in hook opens in the process's log folder.
inline std::string logPath() {
    return processLogFolder() + "velkon_ash_plugin_log.txt";
}

// The log written so far.
inline std::string logText() {
    Logger::getInstance()->flush();
    return readFile(logPath());
}

// The plug-in as the host sees it; lists it (and so creates the factory) once.
inline OfxPlugin* listedPlugin() {
    static OfxPlugin* plugin = [] {
        Logger::getInstance()->setLogDirectory(processLogFolder());
        return OfxGetPlugin(0);
    }();
    return plugin;
}

inline GenericEffectFactory& factory() {
    listedPlugin();
    return *GenericPlugin::factory();
}

// Gives the listed factory the shipped definition again, and leaves only that
// one in the registry (test definitions are gone by then).
inline void restoreShippedDefinition() {
    EffectDefinitionRegistry::clear();
    factory().reloadDefinitionForTesting(EMBEDDED_XML);
}

// Describes another definition for one scope, then the shipped one again.
class DefinitionScope {
  public:
    explicit DefinitionScope(const std::string& definitionText) {
        ok = factory().reloadDefinitionForTesting(definitionText.c_str());
    }
    ~DefinitionScope() { restoreShippedDefinition(); }
    DefinitionScope(const DefinitionScope&) = delete;
    DefinitionScope& operator=(const DefinitionScope&) = delete;

    bool ok = false;
};

// Preset folders below a scratch folder for one scope (empty unless a test
// writes into them), so no test reads the machine's real presets.
class PresetFolders {
  public:
    PresetFolders() {
        PresetManager::Roots roots;
        roots.userRoot = scratch.file("user");
        roots.factoryRoot = scratch.file("factory");
        PresetManager::setRootsForTesting(roots);
    }
    ~PresetFolders() { PresetManager::setRootsForTesting(PresetManager::Roots()); }
    PresetFolders(const PresetFolders&) = delete;
    PresetFolders& operator=(const PresetFolders&) = delete;

    std::string userFolder(const std::string& effectName) const { return scratch.file("user/" + effectName); }
    std::string factoryFolder() const {
        return scratch.file("factory/velkon_ash.ofx.bundle/Contents/Resources/presets");
    }

  private:
    TempFolder scratch;
};

// One host posing as hostName with the plug-in loaded.
struct HostedPlugin {
    explicit HostedPlugin(const std::string& hostName, bool describeHost = true)
        : host(makeConfig(hostName, describeHost)), plugin(host, listedPlugin()) {
        EXPECT_EQ(plugin.load(), kOfxStatOK);
    }

    static ofxhost::HostConfig makeConfig(const std::string& hostName, bool describeHost) {
        ofxhost::HostConfig config = ofxhost::HostConfig::forHost(hostName);
        config.describeHost = describeHost;
        return config;
    }

    // Describes, then describes in the context ("filter", "general", "transition").
    OfxStatus describeIn(const std::string& context) {
        const OfxStatus status = plugin.describe();
        if (status != kOfxStatOK) return status;
        return plugin.describeInContext(ofxhost::contextFromShortName(context));
    }

    ofxhost::EffectNode& contextNode(const std::string& context) {
        return *plugin.contextDescriptor(ofxhost::contextFromShortName(context));
    }

    ofxhost::Host host;
    ofxhost::EffectPlugin plugin;
};

// A property as text: strings joined by ',', numbers in the shortest form;
// "-" when the property was never set.
inline std::string propText(const ofxhost::PropertySet& props, const std::string& name) {
    if (!props.has(name)) return "-";
    std::ostringstream text;
    const std::vector<std::string> strings = props.getStrings(name);
    if (!strings.empty()) {
        for (std::size_t i = 0; i < strings.size(); ++i) text << (i ? "," : "") << strings[i];
        return text.str();
    }
    const std::vector<double> numbers = props.getDoubles(name);
    for (std::size_t i = 0; i < numbers.size(); ++i) text << (i ? "," : "") << numbers[i];
    return text.str();
}

inline std::string shortKind(const std::string& paramType) {
    const std::string prefix = "OfxParamType";
    return paramType.compare(0, prefix.size(), prefix) == 0 ? paramType.substr(prefix.size()) : paramType;
}

// What describe-in-context left on the descriptor, one line per clip and per
// parameter in definition order: kind, name, label, parent, page, default,
// range of 1D numbers, the step and a double type other than plain,
// options, and the flags that are set (static: not animated). The booleans of
// the layout's padding groups are left out (the managers' tests cover them).
inline std::string contextSummary(ofxhost::EffectNode& node) {
    std::ostringstream out;
    for (ofxhost::Clip* clip : node.clips()) {
        const ofxhost::PropertySet& p = clip->properties();
        out << "clip " << clip->name()
            << " components=" << propText(p, kOfxImageEffectPropSupportedComponents)
            << " optional=" << propText(p, kOfxImageClipPropOptional)
            << " mask=" << propText(p, kOfxImageClipPropIsMask)
            << " tiles=" << propText(p, kOfxImageEffectPropSupportsTiles) << "\n";
    }
    std::map<std::string, std::string> pageOf;
    for (ofxhost::Param* param : node.params().params())
        if (param->type() == kOfxParamTypePage)
            for (const std::string& child : param->properties().getStrings(kOfxParamPropPageChild))
                pageOf[child] = param->name();

    for (ofxhost::Param* param : node.params().params()) {
        const std::string& name = param->name();
        const std::string kind = shortKind(param->type());
        if (kind == "Boolean" && name.compare(0, 5, "_pad_") == 0) continue;
        const ofxhost::PropertySet& p = param->properties();
        out << kind << " " << name << " label=\"" << propText(p, kOfxPropLabel) << "\"";
        const std::string parent = propText(p, kOfxParamPropParent);
        if (parent != "-" && !parent.empty()) out << " parent=" << parent;
        if (pageOf.count(name)) out << " page=" << pageOf[name];
        if (kind == "Page") {
            out << " children=" << propText(p, kOfxParamPropPageChild);
        } else if (kind == "Group") {
            out << " open=" << propText(p, kOfxParamPropGroupOpen);
        } else if (kind != "PushButton") {
            out << " default=" << propText(p, kOfxParamPropDefault);
        }
        if (kind == "Double" || kind == "Integer")
            out << " range=" << propText(p, kOfxParamPropMin) << ".." << propText(p, kOfxParamPropMax);
        if (kind == "Double") {
            out << " step=" << propText(p, kOfxParamPropIncrement);
            const std::string doubleType = propText(p, kOfxParamPropDoubleType);
            if (doubleType != "-" && doubleType != kOfxParamDoubleTypePlain) out << " " << doubleType;
        }
        if (p.has(kOfxParamPropAnimates) && !p.getInt(kOfxParamPropAnimates)) out << " static";
        if (kind == "Choice") out << " options=[" << propText(p, kOfxParamPropChoiceOption) << "]";
        if (p.getInt(kOfxParamPropSecret)) out << " secret";
        if (p.has(kOfxParamPropEnabled) && !p.getInt(kOfxParamPropEnabled)) out << " disabled";
        out << "\n";
    }
    return out.str();
}

// Compares text with the golden file tests/plugin/data/<name>; with
// VA_UPDATE_GOLDENS=1 in the environment it rewrites the file instead.
inline void expectGolden(const std::string& name, const std::string& text) {
    const std::string path = std::string(VA_TEST_DATA_DIR) + "/" + name;
    if (const char* update = std::getenv("VA_UPDATE_GOLDENS"); update && std::string(update) == "1") {
        writeFile(path, text);
        return;
    }
    EXPECT_EQ(text, readFile(path)) << "golden " << path;
}

// A definition text for tests: the shipped effect's skeleton with the given
// pieces. context: "filter" or "transition"; inputs, kernels and extra are
// XML fragments placed in their sections.
struct DefinitionText {
    std::string name = "Test Effect";
    std::string debugLevel = "debug";
    std::string context = "filter";
    std::string inputs = R"(<source name="Source"/>)";
    std::string parameters =
        R"(<parameter name="amount" type="double" label="Amount" default="0.5" min="0" max="1"/>)";
    std::string ui = R"(<group name="Main Group" open="true"><parameter>amount</parameter></group>)";
    std::string pages;
    std::string kernels = R"(<cuda file="test.cu"/>)";
    std::string extra;  // further sections (accumulation_buffers, overlays, ...)

    std::string str() const {
        std::ostringstream xml;
        xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            << "<effect name=\"" << name << "\" category=\"Test FX\" version=\"1.0\" debug_level=\""
            << debugLevel << "\">\n"
            << "  <description>A test effect.</description>\n"
            << "  <context>" << context << "</context>\n"
            << "  <inputs>" << inputs << "</inputs>\n"
            << "  <parameters>" << parameters << "</parameters>\n"
            << "  <ui>" << ui << "</ui>\n";
        if (!pages.empty()) xml << "  <pages>" << pages << "</pages>\n";
        xml << "  " << extra << "\n"
            << "  <pipeline><process name=\"main\">" << kernels << "</process></pipeline>\n"
            << "</effect>\n";
        return xml.str();
    }
};

}  // namespace plugintest
