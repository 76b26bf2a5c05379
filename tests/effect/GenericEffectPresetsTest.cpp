// The instance's preset operations and the parameter-change dispatch, driven
// through the headless host against real files in a scratch preset folder.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "InstanceTestSupport.h"
#include "RecordArgs.h"
#include "common/DesktopLinks.h"
#include "ofxMessage.h"

namespace instancetest {
namespace {

constexpr const char* kInputs = R"(<source name="Source"/>)";

// One definition parameter of every type a preset stores; "rgba" lists three
// components, "i" a fractional default.
constexpr const char* kParameters =
    R"(<parameter name="d" type="double" default="0.25" min="0" max="10"/>)"
    R"(<parameter name="i" type="int" default="2.7" min="0" max="100"/>)"
    R"(<parameter name="b" type="bool" default="true"/>)"
    R"(<parameter name="s" type="string" default="text"/>)"
    R"(<parameter name="c" type="choice" default="1"><option value="0" label="A"/><option value="1" label="B"/>)"
    R"(<option value="2" label="C"/></parameter>)"
    R"(<parameter name="col" type="color" default="0.1,0.2,0.3"/>)"
    R"(<parameter name="v2" type="vec2" default="0.1,0.5"/>)"
    R"(<parameter name="v3" type="vec3" default="1,2,3" max="5,5,5"/>)"
    R"(<parameter name="rgba" type="color_rgba" default="0.4,0.5,0.6"/>)"
    R"(<parameter name="fp" type="filepath" default="/x"/>)"
    R"(<parameter name="pb" type="pushbutton"/>)";

const std::vector<HostParam> kHostParams = {
    {kOfxParamTypeDouble, "d"},
    {kOfxParamTypeInteger, "i"},
    {kOfxParamTypeBoolean, "b"},
    {kOfxParamTypeString, "s"},
    {kOfxParamTypeChoice, "c"},
    {kOfxParamTypeRGB, "col"},
    {kOfxParamTypeDouble2D, "v2"},
    {kOfxParamTypeDouble3D, "v3"},
    {kOfxParamTypeRGBA, "rgba"},
    {kOfxParamTypeString, "fp"},
    {kOfxParamTypePushButton, "pb"},
    {kOfxParamTypeChoice, "preset_list"},
    {kOfxParamTypeChoice, "factory_preset_list"},
    {kOfxParamTypeString, "preset_name"},
    {kOfxParamTypePushButton, "load_preset"},
    {kOfxParamTypePushButton, "delete_preset"},
    {kOfxParamTypePushButton, "save_preset"},
    {kOfxParamTypePushButton, "refresh_presets"},
    {kOfxParamTypePushButton, "flush_cache"},
    {kOfxParamTypeInteger, "_flush_cache_counter"},
    {kOfxParamTypePushButton, "getHelp"},
    {kOfxParamTypePushButton, "tutorialsButton"},
    {kOfxParamTypePushButton, "download_audio_tool"},
    {kOfxParamTypeDouble, "Blend"},
};

using Options = std::vector<std::string>;
const Options kNoUserPresets = {"(no presets found)", ">> Load Defaults <<"};

// The values the tests set before a save, as host values.
struct Values {
    double d = 0.5;
    int i = 7;
    bool b = false;
    std::string s = "hello";
    int c = 2;
};

// A host that is not a pre-populating one (menus are rebuilt at run time),
// an instance of the every-type definition, and helpers to act as the user.
class PresetsTest : public InstanceTest {
  protected:
    void SetUp() override { start(false); }

    void start(bool reentrant, const std::string& hostName = "DaVinciResolve") {
        ofxhost::HostConfig config;
        config.reentrantInstanceChanged = reentrant;
        startHost(hostName, config);
        createEffect(definitionText(kInputs, kParameters), kOfxImageEffectContextFilter, {"Source", "Output"},
                     kHostParams);
        instance->markCreated();  // so that the plug-in's own writes are reported back
        // The menus as describe leaves them with empty folders.
        setOptions("preset_list", kNoUserPresets);
        setOptions("factory_preset_list", {"(no factory presets)"});
        newLog();
        seenMessages = 0;
    }

    std::string userFolder() const { return presets.file("user/Test Effect"); }
    std::string userFile(const std::string& name) const { return userFolder() + "/" + name + ".xml"; }
    std::string factoryFolder() const {
        return presets.file("factory/velkon_ash.ofx.bundle/Contents/Resources/presets");
    }

    void setOptions(const std::string& menu, const Options& options) {
        hostParam(menu).properties().setStrings(kOfxParamPropChoiceOption, options);
    }
    Options options(const std::string& menu) {
        return hostParam(menu).properties().getStrings(kOfxParamPropChoiceOption);
    }
    double number(const std::string& name, int component = 0) {
        return hostParam(name).value(0.0).at(component);
    }
    std::string text(const std::string& name) { return hostParam(name).text(0.0); }

    void press(const std::string& button) { ASSERT_EQ(instance->press(button), kOfxStatOK); }
    void choose(const std::string& menu, int index) {
        ASSERT_EQ(instance->userSetValue(menu, {double(index)}), kOfxStatOK);
    }
    void type(const std::string& name, const std::string& value) {
        ASSERT_EQ(instance->userSetText(name, value), kOfxStatOK);
    }

    void setValues(const Values& v) {
        hostParam("d").setValue({v.d});
        hostParam("i").setValue({double(v.i)});
        hostParam("b").setValue({v.b ? 1.0 : 0.0});
        hostParam("s").setText(v.s);
        hostParam("c").setValue({double(v.c)});
        hostParam("col").setValue({0.1, 0.2, 0.3});
        hostParam("v2").setValue({0.1, 0.5});
        hostParam("v3").setValue({1, 2, 3});
        hostParam("rgba").setValue({0.4, 0.5, 0.6, 0.7});
        hostParam("fp").setText("/some file");
        hostParam("Blend").setValue({0.3});
    }

    void expectValues(const Values& v) {
        EXPECT_EQ(number("d"), v.d);
        EXPECT_EQ(number("i"), v.i);
        EXPECT_EQ(number("b"), v.b ? 1.0 : 0.0);
        EXPECT_EQ(text("s"), v.s);
        EXPECT_EQ(number("c"), v.c);
    }

    // The errors the instance posted through the message suite since the last call.
    std::vector<std::string> postedErrors() {
        const std::vector<ofxhost::HostMessage> messages = host->messages();
        std::vector<std::string> errors;
        for (std::size_t i = seenMessages; i < messages.size(); ++i)
            if (messages[i].type == kOfxMessageError) errors.push_back(messages[i].text);
        seenMessages = messages.size();
        return errors;
    }

    // Saves the values under a name and returns the log of the save.
    std::string save(const std::string& name) {
        type("preset_name", name);
        newLog();
        press("save_preset");
        return newLog();
    }

    std::size_t seenMessages = 0;
};

using Errors = std::vector<std::string>;

// A preset file with these param elements (name, type, value).
std::string presetFile(const std::vector<std::vector<std::string>>& params) {
    std::string text = "<preset><meta><effect>Test Effect</effect><version>1.0</version></meta><parameters>";
    for (const auto& p : params)
        text += "<param name=\"" + p[0] + "\" type=\"" + p[1] + "\" value=\"" + p[2] + "\"/>";
    return text + "</parameters></preset>";
}

TEST_F(PresetsTest, SaveWritesEveryTypeAndSelectsTheSavedPreset) {
    setValues(Values());
    const std::string log = save("warm.xml");

    const std::string file = readFile(userFile("warm"));
    for (const char* line : {
             R"(<param name="d" type="float" value="0.5" />)",
             R"(<param name="i" type="int" value="7" />)",
             R"(<param name="b" type="bool" value="false" />)",
             R"(<param name="s" type="string" value="hello" />)",
             R"(<param name="c" type="choice" value="2" />)",
             R"(<param name="col" type="vec3" value="0.1000000015,0.200000003,0.3000000119" />)",
             R"(<param name="v2" type="vec2" value="0.1000000015,0.5" />)",
             R"(<param name="v3" type="vec3" value="1,2,3" />)",
             R"(<param name="rgba" type="vec4" value="0.400000006,0.5,0.6000000238,0.6999999881" />)",
             R"(<param name="fp" type="filepath" value="/some file" />)",
         })
        EXPECT_TRUE(contains(file, line)) << line << "\n" << file;
    for (const char* absent : {"\"pb\"", "preset_name", "preset_list", "Blend", "save_preset"})
        EXPECT_FALSE(contains(file, absent)) << absent << "\n" << file;
    EXPECT_FALSE(PresetManager::fileExists(userFolder() + "/warm.xml.xml"));

    EXPECT_EQ(options("preset_list"), (Options{"Select from 1 preset", ">> Load Defaults <<", "warm"}));
    EXPECT_EQ(number("preset_list"), 2);
    EXPECT_EQ(number("factory_preset_list"), 0);
    EXPECT_TRUE(contains(log, "[INFO] Saving preset to: " + userFile("warm") + "\n")) << log;
    EXPECT_TRUE(contains(log, "[INFO] Selected saved preset 'warm' at index 2\n")) << log;
    // The plug-in's own selection of the saved preset loads nothing.
    EXPECT_FALSE(contains(log, "auto-loading")) << log;
}

TEST_F(PresetsTest, NamesNoPresetCanHaveAreRefusedAndTheUserIsTold) {
    const std::string path = "a preset name may not contain '/' or '\\' or be '.' or '..'";
    const std::string entry = "a preset name may not be an entry of the preset menus";
    struct Case {
        std::string name;
        std::string shown;  // as lines and messages show it
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"../x", "../x", path},
        {"a/b", "a/b", path},
        {"a\\b", "a\\b", path},
        {".", ".", path},
        {"..", "..", path},
        {"...xml", "...xml", path},
        {".xml", ".xml", path},
        {"caf\xE9", "caf\\xE9", "a preset name must be valid UTF-8 text"},
        {"two\nlines", "two\\x0Alines", "a preset name may not hold control characters"},
        {"   ", "   ", "a preset name may not be blank"},
        {">> Load Defaults <<", ">> Load Defaults <<", entry},
        {"(no presets found)", "(no presets found)", entry},
        {"Select from 2 presets.xml", "Select from 2 presets.xml", entry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string line = "[ERROR] Invalid preset name '" + c.shown + "' - " + c.problem + "\n";
        EXPECT_TRUE(contains(save(c.name), line));
        EXPECT_EQ(postedErrors(), Errors{"Could not save preset '" + c.shown + "': " + c.problem + "."});
        EXPECT_FALSE(PresetManager::fileExists(presets.file("user"))) << "a folder or file was made";
        EXPECT_EQ(options("preset_list"), kNoUserPresets);
        // A typed name is refused the same way when loading.
        newLog();
        press("load_preset");
        EXPECT_TRUE(contains(newLog(), line));
        EXPECT_EQ(postedErrors(), Errors{"Could not load preset '" + c.shown + "': " + c.problem + "."});
    }
    EXPECT_TRUE(
        contains(save(""), "[ERROR] No preset name specified - enter a name in 'Preset Name' field\n"));
    EXPECT_EQ(postedErrors(), Errors{"Could not save the preset: no preset name is given."});
}

TEST_F(PresetsTest, LoadFromTheMenuOrByTypedName) {
    setValues(Values());
    save("warm");
    setValues(Values{0.0, 1, true, "other", 0});

    choose("factory_preset_list", 0);
    hostParam("factory_preset_list").setValue({0});
    newLog();
    choose("preset_list", 2);
    std::string log = newLog();
    expectValues(Values());
    EXPECT_EQ(number("v2", 0), double(0.1f));  // vectors pass through single precision
    EXPECT_EQ(number("rgba", 3), double(0.7f));
    EXPECT_EQ(text("fp"), "/some file");
    EXPECT_EQ(number("Blend"), 0.3);  // never stored, never applied
    EXPECT_EQ(number("factory_preset_list"), 0);
    EXPECT_TRUE(contains(log, "[INFO] Preset dropdown changed to index 2 - auto-loading\n")) << log;
    EXPECT_TRUE(contains(log, "[INFO] Loading preset from dropdown: warm (index 2)\n")) << log;
    EXPECT_TRUE(contains(log, "[INFO] Preset loaded: " + userFile("warm") + " (10 parameters applied)\n"))
        << log;

    // With the menu on its header, the name typed into "preset_name" is loaded.
    setValues(Values{0.0, 1, true, "other", 0});
    hostParam("preset_list").setValue({0});
    type("preset_name", "warm.xml");
    press("load_preset");
    expectValues(Values());

    // Neither a menu choice nor a name: nothing is loaded.
    type("preset_name", "");
    newLog();
    press("load_preset");
    log = newLog();
    EXPECT_TRUE(contains(log, "[ERROR] No preset selected - choose from dropdown or enter name\n")) << log;

    type("preset_name", "missing");
    newLog();
    press("load_preset");
    log = newLog();
    EXPECT_TRUE(
        contains(log, "[ERROR] Failed to load preset or preset is empty: " + userFile("missing") + "\n"))
        << log;
}

// A file "a.xml.xml" is listed as "a.xml": that option loads and deletes
// that file, whether or not a preset "a" exists beside it.
TEST_F(PresetsTest, ListedNamesEndingInXmlAreTheirOwnFiles) {
    for (bool plainToo : {false, true}) {
        SCOPED_TRACE(plainToo ? "beside a" : "alone");
        writeFile(userFile("a.xml"), presetFile({{"d", "float", "0.75"}}));
        if (plainToo) writeFile(userFile("a"), presetFile({{"d", "float", "0.125"}}));
        press("refresh_presets");
        const int option = plainToo ? 3 : 2;
        ASSERT_EQ(options("preset_list").at(option), "a.xml");

        hostParam("d").setValue({3});
        choose("preset_list", option);
        EXPECT_EQ(number("d"), 0.75);
        press("delete_preset");
        EXPECT_EQ(postedErrors(), Errors{});
        EXPECT_FALSE(PresetManager::fileExists(userFile("a.xml")));
        EXPECT_EQ(PresetManager::fileExists(userFile("a")), plainToo);
        std::remove(userFile("a").c_str());
    }
}

// A file may hold a value for any key; loading never writes the preset
// menus, the preset name, the buttons or "Blend", and skips unknown keys.
TEST_F(PresetsTest, ApplyingSkipsTheKeysCollectingSkips) {
    writeFile(userFile("hand"), presetFile({{"d", "float", "0.75"},
                                            {"nothere", "int", "1"},
                                            {"preset_list", "choice", "1"},
                                            {"factory_preset_list", "choice", "1"},
                                            {"preset_name", "string", "evil"},
                                            {"Blend", "float", "0.9"},
                                            {"audio_file", "string", "/x.wav"},
                                            {"pb", "int", "1"}}));
    hostParam("Blend").setValue({0.3});
    type("preset_name", "hand");
    newLog();
    press("load_preset");
    const std::string log = newLog();
    EXPECT_EQ(number("d"), 0.75);
    EXPECT_EQ(number("preset_list"), 0);
    EXPECT_EQ(number("factory_preset_list"), 0);
    EXPECT_EQ(text("preset_name"), "hand");
    EXPECT_EQ(number("Blend"), 0.3);
    EXPECT_TRUE(contains(log, "[INFO] Preset parameter 'nothere' not found in effect - skipping\n")) << log;
    EXPECT_FALSE(contains(log, "Load Defaults selected")) << log;
    EXPECT_FALSE(contains(log, "auto-loading")) << log;
}

TEST_F(PresetsTest, LoadDefaultsResetsTheDefinitionAndBothMenus) {
    setValues(Values());
    hostParam("factory_preset_list").setValue({1});
    newLog();
    choose("preset_list", 1);
    const std::string log = newLog();
    EXPECT_EQ(number("d"), 0.25);
    EXPECT_EQ(number("i"), 2);  // 2.7 truncated
    EXPECT_EQ(number("b"), 1);
    EXPECT_EQ(text("s"), "text");
    EXPECT_EQ(number("c"), 1);
    EXPECT_EQ(hostParam("rgba").value(0.0), (std::vector<double>{0.4f, 0.5f, 0.6f, 1.0}));  // alpha 1
    EXPECT_EQ(text("fp"), "/x");
    EXPECT_EQ(number("Blend"), 0.3);  // not a definition parameter
    EXPECT_EQ(number("preset_list"), 0);
    EXPECT_EQ(number("factory_preset_list"), 0);
    EXPECT_TRUE(contains(log, "[INFO] Load Defaults selected - resetting to XML defaults\n")) << log;
    EXPECT_TRUE(contains(log, "[INFO] Default values loaded: 10 parameters reset\n")) << log;

    // Option 0 does nothing.
    setValues(Values());
    choose("preset_list", 0);
    expectValues(Values());
}

TEST_F(PresetsTest, DeleteRemovesOnlyASelectedUserPreset) {
    save("warm");
    ASSERT_TRUE(PresetManager::fileExists(userFile("warm")));

    struct Refusal {
        int userIndex;
        int factoryIndex;
        const char* line;
    };
    const std::vector<Refusal> refusals = {
        {1, 0, "[ERROR] No user preset selected - choose a preset from 'My Presets' dropdown first\n"},
        {0, 0, "[ERROR] No user preset selected - choose a preset from 'My Presets' dropdown first\n"},
        {3, 0, "[ERROR] No user preset selected - choose a preset from 'My Presets' dropdown first\n"},
        {2, 1, "[INFO] Cannot delete factory presets - select a user preset to delete\n"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.line);
        hostParam("preset_list").setValue({double(r.userIndex)});
        hostParam("factory_preset_list").setValue({double(r.factoryIndex)});
        newLog();
        press("delete_preset");
        EXPECT_TRUE(contains(newLog(), r.line));
        EXPECT_TRUE(PresetManager::fileExists(userFile("warm")));
    }

    hostParam("preset_list").setValue({2});
    hostParam("factory_preset_list").setValue({0});
    newLog();
    press("delete_preset");
    const std::string log = newLog();
    EXPECT_FALSE(PresetManager::fileExists(userFile("warm")));
    EXPECT_TRUE(contains(log, "[INFO] Deleted preset: warm\n")) << log;
    EXPECT_EQ(options("preset_list"), kNoUserPresets);
    EXPECT_EQ(number("preset_list"), 0);
}

TEST_F(PresetsTest, MenuHeadersForZeroOneAndTwoPresets) {
    struct Case {
        int count;
        Options user;
        Options factory;
        bool factoryHidden;
    };
    const std::vector<Case> cases = {
        {2,
         {"Select from 2 presets", ">> Load Defaults <<", "p0", "p1"},
         {"Select from 2 presets", "p0", "p1"},
         false},
        {1, {"Select from 1 preset", ">> Load Defaults <<", "p0"}, {"Select from 1 preset", "p0"}, false},
        {0, kNoUserPresets, {"(no presets)"}, true},
        {1, {"Select from 1 preset", ">> Load Defaults <<", "p0"}, {"Select from 1 preset", "p0"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        for (const char* name : {"p0", "p1"}) {
            const bool wanted = std::string(name) < "p" + std::to_string(c.count);
            for (const std::string& folder : {userFolder(), factoryFolder()}) {
                const std::string path = folder + "/" + name + ".xml";
                if (wanted)
                    writeFile(path, presetFile({{"d", "float", "1"}}));
                else
                    std::remove(path.c_str());
            }
        }
        press("refresh_presets");
        EXPECT_EQ(options("preset_list"), c.user);
        EXPECT_EQ(options("factory_preset_list"), c.factory);
        EXPECT_EQ(hostParam("factory_preset_list").properties().getInt(kOfxParamPropSecret), c.factoryHidden);
    }
}

TEST_F(PresetsTest, RefreshKeepsTheChosenOptionsWithoutLoading) {
    writeFile(userFile("a"), presetFile({{"d", "float", "1"}}));
    writeFile(userFile("b"), presetFile({{"d", "float", "2"}}));
    press("refresh_presets");
    choose("preset_list", 3);
    ASSERT_EQ(number("d"), 2);
    hostParam("d").setValue({5});
    newLog();
    press("refresh_presets");
    const std::string log = newLog();
    EXPECT_EQ(number("preset_list"), 3);
    EXPECT_EQ(number("d"), 5);  // the user's later edit survives
    EXPECT_FALSE(contains(log, "auto-loading")) << log;
}

TEST_F(PresetsTest, RenderHealsAMenuTheHostWipedFromTheFolderAsItIsNow) {
    instance->setOutputSize(2, 2);
    instance->setInput("Source", std::make_shared<ofxhost::HostImage>(2, 2));
    ASSERT_EQ(instance->render(0.0), kOfxStatOK);
    std::string log = newLog();
    EXPECT_TRUE(contains(log, "[INFO] Preset name vectors populated: 0 user, 0 factory\n")) << log;
    EXPECT_FALSE(contains(log, "rebuilding")) << log;

    // A file added outside the instance shows once the host lost the options.
    writeFile(userFile("outside"), presetFile({{"d", "float", "1"}}));
    setOptions("preset_list", {});
    ASSERT_EQ(instance->render(0.0), kOfxStatOK);
    log = newLog();
    EXPECT_TRUE(
        contains(log, "[INFO] 'preset_list' option count 0 != expected 2 — rebuilding (host wipe/stale)\n"))
        << log;
    EXPECT_EQ(options("preset_list"), (Options{"Select from 1 preset", ">> Load Defaults <<", "outside"}));

    // A file removed outside, and a stale option count.
    std::remove(userFile("outside").c_str());
    setOptions("preset_list", {"x"});
    ASSERT_EQ(instance->render(0.0), kOfxStatOK);
    log = newLog();
    EXPECT_TRUE(
        contains(log, "[INFO] 'preset_list' option count 1 != expected 3 — rebuilding (host wipe/stale)\n"))
        << log;
    EXPECT_EQ(options("preset_list"), kNoUserPresets);

    // The factory menu with no preset: rebuilt hidden, and not healed while hidden.
    setOptions("factory_preset_list", {});
    ASSERT_EQ(instance->render(0.0), kOfxStatOK);
    EXPECT_EQ(options("factory_preset_list"), (Options{"(no presets)"}));
    setOptions("factory_preset_list", {});
    ASSERT_EQ(instance->render(0.0), kOfxStatOK);
    EXPECT_EQ(options("factory_preset_list"), Options{});

    // A heal of one menu leaves the other on no preset gone from its folder.
    writeFile(factoryFolder() + "/f0.xml", presetFile({{"d", "float", "0.9"}}));
    press("refresh_presets");
    choose("factory_preset_list", 1);
    ASSERT_EQ(number("d"), 0.9);
    std::remove((factoryFolder() + "/f0.xml").c_str());
    setOptions("preset_list", {});
    ASSERT_EQ(instance->render(0.0), kOfxStatOK);
    EXPECT_EQ(options("preset_list"), kNoUserPresets);
    EXPECT_EQ(options("factory_preset_list"), (Options{"Select from 1 preset", "f0"}));
    EXPECT_EQ(number("factory_preset_list"), 0);
}

TEST_F(PresetsTest, PrePopulatingHostsNeverRebuildTheMenus) {
    start(false, "com.autodesk.flame");
    setOptions("preset_list", {});
    instance->setOutputSize(2, 2);
    instance->setInput("Source", std::make_shared<ofxhost::HostImage>(2, 2));
    ASSERT_EQ(instance->render(0.0), kOfxStatOK);
    EXPECT_EQ(options("preset_list"), Options{});
    newLog();
    press("refresh_presets");
    const std::string log = newLog();
    EXPECT_TRUE(contains(log, "[INFO] Refresh Presets button clicked!\n")) << log;
    EXPECT_FALSE(contains(log, "Found")) << log;
    EXPECT_EQ(options("preset_list"), Options{});
}

TEST_F(PresetsTest, FactoryPresetsLoadByIndex) {
    writeFile(factoryFolder() + "/f0.xml", presetFile({{"d", "float", "0.9"}, {"s", "string", "factory"}}));
    press("refresh_presets");
    hostParam("preset_list").setValue({1});
    newLog();
    choose("factory_preset_list", 1);
    std::string log = newLog();
    EXPECT_EQ(number("d"), 0.9);
    EXPECT_EQ(text("s"), "factory");
    EXPECT_EQ(number("preset_list"), 0);
    EXPECT_TRUE(contains(log, "[INFO] Factory preset dropdown changed to index 1 - auto-loading\n")) << log;
    EXPECT_TRUE(contains(log, "[INFO] Factory preset loaded: f0 (2 parameters applied)\n")) << log;

    hostParam("d").setValue({0.1});
    choose("factory_preset_list", 0);
    EXPECT_EQ(number("d"), 0.1);
    newLog();
    choose("factory_preset_list", 5);
    log = newLog();
    EXPECT_TRUE(contains(log, "[ERROR] Invalid factory preset index: 5\n")) << log;
    EXPECT_EQ(number("d"), 0.1);
}

// The menu's options date from before the folder changed: a, c and e were
// listed, then the folder became a, b and c. Option 3 shows "c" while the
// folder holds "b" at that position; option 4 shows "e", which is gone. A
// load or delete acts on the preset the option shows, or on none (and the
// menu goes back to the preset in use), on a host that rebuilds menus and on
// one that keeps the options of describe time.
TEST_F(PresetsTest, AnOlderMenuActsOnThePresetItsOptionShows) {
    for (const std::string hostName : {"DaVinciResolve", "com.autodesk.flame"}) {
        SCOPED_TRACE(hostName);
        start(false, hostName);
        const Options older = {"Select from 3 presets", ">> Load Defaults <<", "a", "c", "e"};
        setOptions("preset_list", older);
        writeFile(userFile("a"), presetFile({{"d", "float", "1"}}));
        writeFile(userFile("b"), presetFile({{"d", "float", "2"}}));
        writeFile(userFile("c"), presetFile({{"d", "float", "3"}}));
        effect->populatePresetNameVectors();
        hostParam("d").setValue({9});
        choose("preset_list", 3);
        EXPECT_EQ(number("d"), 3);
        EXPECT_EQ(postedErrors(), Errors{});

        // "e" is refused, and the typed name is not loaded in its place.
        hostParam("d").setValue({9});
        type("preset_name", "a");
        newLog();
        choose("preset_list", 4);
        const std::string log = newLog();
        EXPECT_EQ(number("d"), 9);
        EXPECT_TRUE(contains(
            log, "[ERROR] Preset 'e' of option 4 is no longer in " + userFolder() + " - nothing loaded\n"))
            << log;
        EXPECT_EQ(postedErrors(), Errors{"Could not load preset 'e': it is no longer there."});
        // The menu is back on "c", whose values are in use.
        EXPECT_EQ(number("preset_list"), 3);
        hostParam("preset_list").setValue({4});  // as a saved project holds it
        press("delete_preset");
        EXPECT_EQ(postedErrors(), Errors{"Could not delete preset 'e': it is no longer there."});
        EXPECT_EQ(number("preset_list"), 3);
        EXPECT_EQ(options("preset_list"), older);
        for (const char* name : {"a", "b", "c"})
            EXPECT_TRUE(PresetManager::fileExists(userFile(name))) << name;

        hostParam("preset_list").setValue({3});
        press("delete_preset");
        EXPECT_EQ(postedErrors(), Errors{});
        EXPECT_FALSE(PresetManager::fileExists(userFile("c")));
        for (const char* name : {"a", "b"}) EXPECT_TRUE(PresetManager::fileExists(userFile(name))) << name;
        for (const char* name : {"a", "b"}) std::remove(userFile(name).c_str());
    }
}

// A host session with the shipped effect, as a user meets it: HOME holds the
// presets "warm" and "zed", the factory folder "f1" and "f2". Instances are
// made through the host's create-instance action, and their menus hold the
// options of describe time for as long as the host keeps them.
class PresetSessionTest : public PresetsTest {
  protected:
    void SetUp() override {}  // each test starts the host it needs

    void startSession(const std::string& hostName) {
        std::filesystem::remove_all(presets.file("user"));
        std::filesystem::remove_all(presets.file("factory"));
        writePreset(userPreset("warm"), "0.25");
        writePreset(userPreset("zed"), "0.75");
        writePreset(factoryPreset("f1"), "0.5");
        writePreset(factoryPreset("f2"), "0.625");
        startHost(hostName);
    }
    // Makes an instance of the shipped effect; the fixture's helpers act on `instance`.
    std::unique_ptr<ofxhost::EffectInstance> makeInstance() {
        std::unique_ptr<ofxhost::EffectInstance> made = plugin->createInstance(kOfxImageEffectContextFilter);
        seenMessages = host->messages().size();
        return made;
    }

    static void writePreset(const std::string& path, const std::string& injectG) {
        writeFile(path, presetFile({{"inject_g", "float", injectG}}));
    }
    std::string sessionUserFolder() const { return presets.file("user/KRVN Velkon Ash"); }
    std::string userPreset(const std::string& name) const {
        return sessionUserFolder() + "/" + name + ".xml";
    }
    std::string factoryPreset(const std::string& name) const { return factoryFolder() + "/" + name + ".xml"; }

    // What is wrong with the option a preset menu shows, read back from the
    // host by its value and that option's text; empty when it is the header
    // (option 0), ">> Load Defaults <<" or a preset whose file is in the
    // menu's folder.
    std::string wrongShown(const std::string& menu) {
        const bool user = menu == "preset_list";
        const Options held = options(menu);
        const int value = int(number(menu));
        const std::string where = menu + " on option " + std::to_string(value);
        if (value < 0 || value >= int(held.size()))
            return where + " of " + std::to_string(held.size()) + " options\n";
        if (value == 0) return "";
        const std::string& text = held[std::size_t(value)];
        if (user && value == 1) return text == ">> Load Defaults <<" ? "" : where + " shows '" + text + "'\n";
        if (PresetManager::fileExists(user ? userPreset(text) : factoryPreset(text))) return "";
        return where + " shows '" + text + "', which is not in its folder\n";
    }
    // Writes (resets included) of the preset menus' options so far, taken or refused.
    std::size_t optionWrites() const {
        const std::vector<ofxhost::PropertyWrite> writes = host->propertyWrites();
        return std::size_t(std::count_if(writes.begin(), writes.end(), [](const ofxhost::PropertyWrite& w) {
            return w.property == kOfxParamPropChoiceOption &&
                   (w.owner == "param preset_list" || w.owner == "param factory_preset_list");
        }));
    }
};

// Instance A saves "aaa" after the effect was described, and a factory preset
// "f0" is installed; instance C, made afterwards, shows the menus of describe
// time, whose positions now name other presets. Every load and delete through
// C's menus acts on the preset the chosen option shows, on a host that keeps
// the menus (the default profile, as Nuke's and Flame's) and on one that
// rebuilds them only when asked (Resolve's).
TEST_F(PresetSessionTest, MenusOlderThanTheFoldersActOnThePresetsTheyShow) {
    for (const std::string hostName : {"org.example.unknown", "DaVinciResolve"}) {
        SCOPED_TRACE(hostName);
        startSession(hostName);
        std::unique_ptr<ofxhost::EffectInstance> a = makeInstance();
        ASSERT_EQ(a->userSetText("preset_name", "aaa"), kOfxStatOK);
        ASSERT_EQ(a->press("save_preset"), kOfxStatOK);
        ASSERT_TRUE(PresetManager::fileExists(userPreset("aaa")));
        writePreset(factoryPreset("f0"), "0.125");
        instance = makeInstance();  // C
        ASSERT_EQ(options("preset_list"),
                  (Options{"Select from 2 presets", ">> Load Defaults <<", "warm", "zed"}));
        ASSERT_EQ(options("factory_preset_list"), (Options{"Select from 2 presets", "f1", "f2"}));

        const struct {
            const char* menu;
            int option;
            double injectG;
        } loads[] = {{"preset_list", 2, 0.25},
                     {"preset_list", 3, 0.75},
                     {"factory_preset_list", 1, 0.5},
                     {"factory_preset_list", 2, 0.625}};
        for (const auto& load : loads) {
            SCOPED_TRACE(std::string(load.menu) + " " + std::to_string(load.option));
            choose(load.menu, load.option);
            EXPECT_EQ(number("inject_g"), load.injectG);
            EXPECT_EQ(postedErrors(), Errors{});
        }

        hostParam("factory_preset_list").setValue({0});
        hostParam("preset_list").setValue({3});
        press("delete_preset");
        EXPECT_EQ(postedErrors(), Errors{});
        EXPECT_FALSE(PresetManager::fileExists(userPreset("zed")));
        for (const char* name : {"aaa", "warm"})
            EXPECT_TRUE(PresetManager::fileExists(userPreset(name))) << name;
    }
}

// A preset removed from its folder after the menus were filled is refused by
// its name, whichever way the action comes; nothing is loaded (not even the
// name typed into "preset_name"), deleted or rebuilt.
TEST_F(PresetSessionTest, APresetGoneFromItsFolderIsRefusedWithNothingTouched) {
    startSession("org.example.unknown");
    instance = makeInstance();
    std::remove(userPreset("warm").c_str());
    std::remove(factoryPreset("f1").c_str());
    hostParam("inject_g").setValue({0.5});
    type("preset_name", "zed");
    const Options user = options("preset_list");
    const Options factory = options("factory_preset_list");
    const struct {
        const char* menu;
        int option;
        const char* button;  // null: the choice itself acts
        std::string error;
    } cases[] = {
        {"preset_list", 2, nullptr, "Could not load preset 'warm': it is no longer there."},
        {"preset_list", 2, "delete_preset", "Could not delete preset 'warm': it is no longer there."},
        {"factory_preset_list", 1, nullptr, "Could not load factory preset 'f1': it is no longer there."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        if (c.button) {
            hostParam(c.menu).setValue({double(c.option)});
            press(c.button);
        } else {
            choose(c.menu, c.option);
        }
        EXPECT_EQ(postedErrors(), Errors{c.error});
        EXPECT_EQ(number("inject_g"), 0.5);
        EXPECT_EQ(options("preset_list"), user);
        EXPECT_EQ(options("factory_preset_list"), factory);
        EXPECT_TRUE(PresetManager::fileExists(userPreset("zed")));
        EXPECT_TRUE(PresetManager::fileExists(factoryPreset("f2")));
        hostParam(c.menu).setValue({0});
    }
}

// Every value the instance sets on a preset menu is the option that shows the
// preset's name among the options the host holds at that moment, or the
// header when none does: after a save of a name that sorts before ("aaa") or
// after ("zzz") the saved ones, a load, a refresh, a rebuild at a render that
// finds the menus older than the folders, and a heal of menus the host left
// stale. On the default profile and on Resolve's, each with a host that takes
// run-time options and with one that keeps the options describe gave.
TEST_F(PresetSessionTest, EveryMenuValueIsTheOptionShowingThePresetOrTheHeader) {
    for (const std::string hostName : {"org.example.unknown", "DaVinciResolve"}) {
        for (const bool keepsOptions : {false, true}) {
            SCOPED_TRACE(hostName + (keepsOptions ? ", options kept" : ", options taken"));
            startSession(hostName);
            instance = makeInstance();
            if (keepsOptions) host->config().refusedProperties = {kOfxParamPropChoiceOption};
            // The menu's value shows `name` when an option does, else the header;
            // `shown` says which the host's options allow.
            auto expectShows = [&](const char* menu, const std::string& name, bool shown) {
                const int first = std::string(menu) == "preset_list" ? 2 : 1;
                const Options held = options(menu);
                int expected = 0;
                for (int i = first; expected == 0 && i < int(held.size()); ++i)
                    if (held[i] == name) expected = i;
                EXPECT_EQ(number(menu), expected) << menu << " for '" << name << "'";
                EXPECT_EQ(expected > 0, shown) << menu << " for '" << name << "'";
            };
            auto optionOf = [&](const char* menu, const std::string& name) {
                const Options held = options(menu);
                return int(std::find(held.begin(), held.end(), name) - held.begin());
            };

            for (const char* name : {"aaa", "zzz"}) {
                SCOPED_TRACE(std::string("save ") + name);
                save(name);
                expectShows("preset_list", name, !keepsOptions);
                expectShows("factory_preset_list", "", false);
            }
            // A Delete right after removes the saved preset, or none.
            press("delete_preset");
            EXPECT_EQ(PresetManager::fileExists(userPreset("zzz")), keepsOptions);
            for (const char* name : {"aaa", "warm", "zed"})
                EXPECT_TRUE(PresetManager::fileExists(userPreset(name))) << name;

            choose("preset_list", optionOf("preset_list", "zed"));
            EXPECT_EQ(number("inject_g"), 0.75);
            expectShows("preset_list", "zed", true);
            choose("factory_preset_list", optionOf("factory_preset_list", "f2"));
            EXPECT_EQ(number("inject_g"), 0.625);
            expectShows("factory_preset_list", "f2", true);
            expectShows("preset_list", "", false);

            // A refresh (Resolve's button) once "abc" and "f0" joined the
            // folders before the chosen presets.
            writePreset(userPreset("abc"), "0.5");
            writePreset(factoryPreset("f0"), "0.125");
            choose("preset_list", optionOf("preset_list", "zed"));
            hostParam("factory_preset_list").setValue({double(optionOf("factory_preset_list", "f2"))});
            if (instance->param("refresh_presets")) press("refresh_presets");
            expectShows("preset_list", "zed", true);
            expectShows("factory_preset_list", "f2", true);

            // A new instance shows the options of describe time, older than the
            // folders: its first render rebuilds them on Resolve.
            instance = makeInstance();
            ASSERT_EQ(options("preset_list"),
                      (Options{"Select from 2 presets", ">> Load Defaults <<", "warm", "zed"}));
            choose("preset_list", 3);                        // "zed", and the name lists are read
            hostParam("factory_preset_list").setValue({2});  // "f2", as a saved project holds it
            instance->setOutputSize(2, 2);
            instance->setInput("Source", std::make_shared<ofxhost::HostImage>(2, 2));
            ASSERT_EQ(instance->render(0.0), kOfxStatOK);
            EXPECT_EQ(options("preset_list").size(), hostName == "DaVinciResolve" && !keepsOptions ? 6u : 4u);
            expectShows("preset_list", "zed", true);
            expectShows("factory_preset_list", "f2", true);

            // A heal of menus the host left with fewer options than the folders hold.
            setOptions("preset_list", {"Select from 1 preset", ">> Load Defaults <<", "zed"});
            setOptions("factory_preset_list", {"Select from 1 preset", "f2"});
            hostParam("preset_list").setValue({2});
            hostParam("factory_preset_list").setValue({1});
            ASSERT_EQ(instance->render(1.0), kOfxStatOK);
            expectShows("preset_list", "zed", true);
            expectShows("factory_preset_list", "f2", true);
            instance.reset();
        }
    }
}

// What a user meets on a host that keeps the options describe gave, on every
// host profile: a Delete puts the menu on its header though the options stay
// (not on the preset in use);
// a refused pick of a preset gone from its folder leaves the menu on the
// preset whose values are in use, or on the header when that preset belongs
// to the other menu or none is known; a refresh and a render keep that.
TEST_F(PresetSessionTest, AMenuOfKeptOptionsNeverShowsAPresetGoneFromItsFolder) {
    for (const std::string& hostName : hostProfiles()) {
        SCOPED_TRACE(hostName);
        startSession(hostName);
        instance = makeInstance();
        host->config().refusedProperties = {kOfxParamPropChoiceOption};
        instance->setOutputSize(2, 2);
        instance->setInput("Source", std::make_shared<ofxhost::HostImage>(2, 2));
        const std::string warmGone = "Could not load preset 'warm': it is no longer there.";
        const std::string f1Gone = "Could not load factory preset 'f1': it is no longer there.";
        const struct {
            const char* what;
            std::function<void()> act;
            double injectG;
            int user, factory;  // the menus' values afterwards
            std::string error;  // the one error posted, if any
        } steps[] = {
            {"pick warm", [&] { choose("preset_list", 2); }, 0.25, 2, 0, ""},
            {"pick zed", [&] { choose("preset_list", 3); }, 0.75, 3, 0, ""},
            {"delete warm, the menu on it as a saved project holds it",
             [&] {
                 hostParam("preset_list").setValue({2});
                 press("delete_preset");
             },
             0.75, 0, 0, ""},
            {"pick zed again", [&] { choose("preset_list", 3); }, 0.75, 3, 0, ""},
            {"pick warm, gone", [&] { choose("preset_list", 2); }, 0.75, 3, 0, warmGone},
            {"refresh",
             [&] {
                 if (instance->param("refresh_presets")) press("refresh_presets");
             },
             0.75, 3, 0, ""},
            {"render", [&] { ASSERT_EQ(instance->render(0.0), kOfxStatOK); }, 0.75, 3, 0, ""},
            {"f1 removed, pick f2",
             [&] {
                 std::remove(factoryPreset("f1").c_str());
                 choose("factory_preset_list", 2);
             },
             0.625, 0, 2, ""},
            {"pick f1, gone", [&] { choose("factory_preset_list", 1); }, 0.625, 0, 2, f1Gone},
            {"pick warm, gone, while f2 is in use", [&] { choose("preset_list", 2); }, 0.625, 0, 2, warmGone},
            {"refresh and render",
             [&] {
                 if (instance->param("refresh_presets")) press("refresh_presets");
                 ASSERT_EQ(instance->render(1.0), kOfxStatOK);
             },
             0.625, 0, 2, ""},
            {"zed removed, pick f1, gone",
             [&] {
                 hostParam("preset_list").setValue({3});  // as a saved project holds it
                 std::remove(userPreset("zed").c_str());
                 choose("factory_preset_list", 1);
             },
             0.625, 0, 2, f1Gone},
            {"load defaults, then pick f1, gone",
             [&] {
                 choose("preset_list", 1);
                 choose("factory_preset_list", 1);
             },
             0.0, 0, 0, f1Gone},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            step.act();
            EXPECT_EQ(postedErrors(), step.error.empty() ? Errors{} : Errors{step.error});
            EXPECT_EQ(number("inject_g"), step.injectG);
            EXPECT_EQ(number("preset_list"), step.user);
            EXPECT_EQ(number("factory_preset_list"), step.factory);
        }
        // The options stayed those of describe throughout.
        EXPECT_EQ(options("preset_list"),
                  (Options{"Select from 2 presets", ">> Load Defaults <<", "warm", "zed"}));
        EXPECT_FALSE(PresetManager::fileExists(userPreset("warm")));
        instance.reset();
    }
}

// After every preset operation of the instance, each menu shows its header,
// ">> Load Defaults <<" or a preset whose file is in its folder, read back
// from the host by the option's text. Seeded random sequences of picks from
// both menus, saves, deletes, refreshes, renders (which rebuild menus whose
// option count is not their folder's) and heals of menus the host left
// short, with presets saved by another instance and files added to and
// removed from both folders in between; on every host profile, with a host
// that takes run-time options and one that keeps the options describe gave.
// A render that rebuilds no menu is no preset operation: it leaves the menus
// as it found them.
TEST_F(PresetSessionTest, EveryPresetOperationLeavesBothMenusOnAnAllowedOption) {
    const std::vector<std::string> userNames = {"aaa", "mid", "warm", "zed", "zzz"};
    const std::vector<std::string> factoryNames = {"f0", "f1", "f2", "f3"};
    unsigned seed = 1;
    for (const std::string& hostName : hostProfiles()) {
        for (const bool keepsOptions : {false, true}) {
            SCOPED_TRACE(hostName + (keepsOptions ? ", options kept" : ", options taken"));
            startSession(hostName);
            instance = makeInstance();
            std::unique_ptr<ofxhost::EffectInstance> other = makeInstance();
            if (keepsOptions) host->config().refusedProperties = {kOfxParamPropChoiceOption};
            instance->setOutputSize(2, 2);
            instance->setInput("Source", std::make_shared<ofxhost::HostImage>(2, 2));
            const bool hasRefresh = instance->param("refresh_presets") != nullptr;
            std::mt19937 random(seed++);
            auto pick = [&random](const std::vector<std::string>& from) {
                return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
            };
            auto below = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
            // Removes one of the folder's presets, as often as not the one its
            // menu shows; none when the folder holds none.
            auto removeOne = [&](bool user) {
                const char* menu = user ? "preset_list" : "factory_preset_list";
                const Options held = options(menu);
                const std::size_t value = std::size_t(number(menu));
                std::string name = value >= (user ? 2u : 1u) && value < held.size() ? held[value] : "";
                if (name.empty() || below(2)) {
                    const std::vector<std::string> listed =
                        PresetManager::listPresetNames(user ? sessionUserFolder() : factoryFolder());
                    if (listed.empty()) return std::string("none");
                    name = pick(listed);
                }
                std::remove((user ? userPreset(name) : factoryPreset(name)).c_str());
                return name;
            };

            std::vector<std::string> history;
            for (int step = 0; step < 200; ++step) {
                bool operation = true;  // a step of the instance, after which the menus must hold
                std::string what;
                switch (below(12)) {
                    case 0:
                    case 1:
                    case 2:
                    case 3: {
                        const std::string menu = below(2) ? "preset_list" : "factory_preset_list";
                        if (hostParam(menu).properties().getInt(kOfxParamPropSecret)) {
                            operation = false;  // hidden: no user can pick it
                            what = menu + " hidden";
                            break;
                        }
                        const int option = below(int(options(menu).size()));
                        what = "pick " + menu + " " + std::to_string(option);
                        choose(menu, option);
                        break;
                    }
                    case 4:
                    case 5: {
                        const std::string name = pick(userNames);
                        what = "save " + name;
                        save(name);
                        break;
                    }
                    case 6:
                        what = "delete";
                        press("delete_preset");
                        break;
                    case 7:
                        if (!hasRefresh) {
                            operation = false;
                            what = "no refresh button";
                            break;
                        }
                        what = "refresh";
                        press("refresh_presets");
                        break;
                    case 8:
                    case 9: {
                        // A heal when the host left a menu short of options.
                        const char* menu = below(2) ? "preset_list" : "factory_preset_list";
                        Options held = options(menu);
                        what = "render";
                        if (below(2) && held.size() > 1) {
                            held.resize(1 + below(int(held.size()) - 1));
                            setOptions(menu, held);
                            what = std::string(menu) + " left with " + std::to_string(held.size()) +
                                   " options, render";
                        }
                        // A render acts on the menus only when it rebuilds one.
                        const bool allowed =
                            (wrongShown("preset_list") + wrongShown("factory_preset_list")).empty();
                        const std::size_t rewrites = optionWrites();
                        ASSERT_EQ(instance->render(double(step)), kOfxStatOK);
                        operation = allowed || optionWrites() > rewrites;
                        break;
                    }
                    default: {
                        operation = false;
                        switch (below(5)) {
                            case 0: {
                                const std::string name = pick(userNames);
                                what = "another instance saves " + name;
                                ASSERT_EQ(other->userSetText("preset_name", name), kOfxStatOK);
                                ASSERT_EQ(other->press("save_preset"), kOfxStatOK);
                                break;
                            }
                            case 1:
                                what = "removed on disk: " + removeOne(true);
                                break;
                            case 2: {
                                const std::string name = pick(userNames);
                                what = "written on disk: " + name;
                                writePreset(userPreset(name), "0.375");
                                break;
                            }
                            case 3:
                                what = "removed on disk: factory " + removeOne(false);
                                break;
                            default: {
                                const std::string name = pick(factoryNames);
                                what = "written on disk: factory " + name;
                                writePreset(factoryPreset(name), "0.875");
                                break;
                            }
                        }
                    }
                }
                postedErrors();
                history.push_back(std::to_string(step) + ": " + what);
                if (!operation) continue;
                const std::string wrong = wrongShown("preset_list") + wrongShown("factory_preset_list");
                if (!wrong.empty()) {
                    std::string steps;
                    for (const std::string& line : history) steps += line + "\n";
                    ADD_FAILURE() << wrong << "after\n" << steps;
                    break;
                }
            }
            other.reset();
            instance.reset();
        }
    }
}

// A refresh after the folder changed keeps the chosen preset, not its
// position: the Delete that follows removes the preset the user chose.
TEST_F(PresetsTest, RefreshKeepsTheChosenPresetByName) {
    writeFile(userFile("aa"), presetFile({{"d", "float", "1"}}));
    writeFile(userFile("b"), presetFile({{"d", "float", "2"}}));
    press("refresh_presets");
    choose("preset_list", 3);
    ASSERT_EQ(number("d"), 2);
    writeFile(userFile("a"), presetFile({{"d", "float", "0"}}));
    press("refresh_presets");
    EXPECT_EQ(options("preset_list"),
              (Options{"Select from 3 presets", ">> Load Defaults <<", "a", "aa", "b"}));
    EXPECT_EQ(number("preset_list"), 4);
    press("delete_preset");
    EXPECT_FALSE(PresetManager::fileExists(userFile("b")));
    EXPECT_TRUE(PresetManager::fileExists(userFile("aa")));

    // A preset that left the folder puts the menu on its header;
    // ">> Load Defaults <<" is kept by position.
    hostParam("preset_list").setValue({3});
    std::remove(userFile("aa").c_str());
    press("refresh_presets");
    EXPECT_EQ(number("preset_list"), 0);
    hostParam("preset_list").setValue({1});
    press("refresh_presets");
    EXPECT_EQ(number("preset_list"), 1);
}

// A preset's values are applied within what each parameter holds: the
// definition's range and option count, or the host's for a parameter the
// definition does not declare; a value of another type is skipped.
TEST_F(PresetsTest, AppliedValuesAreClampedAndValuesOfAnotherTypeSkipped) {
    // Three of the audio controls, which the definition does not declare.
    std::vector<HostParam> hostParams = kHostParams;
    hostParams.push_back({kOfxParamTypeDouble, "audio_tap_track_1"});
    hostParams.push_back({kOfxParamTypeChoice, "stem_model"});
    hostParams.push_back({kOfxParamTypeInteger, "audio_timeline_offset"});
    createEffect(definitionText(kInputs, kParameters,
                                R"(<audio_reactive slots="1"><target name="d"/></audio_reactive>)"),
                 kOfxImageEffectContextFilter, {"Source", "Output"}, hostParams);
    hostParam("audio_tap_track_1").properties().setDoubles(kOfxParamPropMin, {0.0});
    hostParam("audio_tap_track_1").properties().setDoubles(kOfxParamPropMax, {1.0});
    setOptions("stem_model", {"p", "q"});
    setValues(Values());
    struct Case {
        std::vector<std::string> param;  // name, type, value as stored
        std::vector<double> applied;     // the host value afterwards; empty: unchanged
        std::string line;                // after "[ERROR] WARNING: Preset parameter "
    };
    const std::vector<Case> cases = {
        {{"d", "float", "50"}, {10}, "'d' value 50 is outside its range [0, 10] - clamped to 10"},
        {{"i", "int", "-5"}, {0}, "'i' value -5 is outside its range [0, 100] - clamped to 0"},
        {{"c", "choice", "99"}, {2}, "'c' value 99 is outside its range [0, 2] - clamped to 2"},
        {{"v2", "vec2", "5,-1"}, {1, 0}, "'v2' value 5,-1 is outside its range [0,0, 1,1] - clamped to 1,0"},
        {{"audio_tap_track_1", "float", "-3"},
         {0},
         "'audio_tap_track_1' value -3 is outside its range [0, 1] - clamped to 0"},
        {{"stem_model", "int", "7"}, {1}, "'stem_model' value 7 is outside its range [0, 1] - clamped to 1"},
        {{"s", "float", "0.5"}, {}, "'s' has type double in the preset but string in the effect - skipping"},
        {{"b", "string", "abc"}, {}, "'b' has type string in the preset but bool in the effect - skipping"},
        {{"v3", "float", "2"}, {}, "'v3' has type double in the preset but vec3 in the effect - skipping"},
        {{"audio_timeline_offset", "string", "x"},
         {},
         "'audio_timeline_offset' has type string in the preset but int in the effect - skipping"},
        {{"rgba", "vec3", "1,1,1"},
         {},
         "'rgba' has type vec3 in the preset but color_rgba in the effect - skipping"},
    };
    std::vector<std::vector<std::string>> stored;
    std::vector<std::pair<std::vector<double>, std::string>> before;
    for (const Case& c : cases) {
        stored.push_back(c.param);
        before.push_back({hostParam(c.param[0]).value(0.0), hostParam(c.param[0]).text(0.0)});
    }
    writeFile(userFile("wild"), presetFile(stored));
    type("preset_name", "wild");
    newLog();
    press("load_preset");
    const std::string log = newLog();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.param[0]);
        EXPECT_TRUE(contains(log, "[ERROR] WARNING: Preset parameter " + c.line + "\n")) << log;
        EXPECT_EQ(hostParam(c.param[0]).value(0.0), c.applied.empty() ? before[i].first : c.applied);
        EXPECT_EQ(hostParam(c.param[0]).text(0.0), before[i].second);
    }
}

// Every failed save, load and delete is posted to the user, with the preset
// and the reason; the log keeps its lines.
TEST_F(PresetsTest, FailuresAreToldToTheUser) {
    const std::string garbage = "<preset><parameters>";
    writeFile(userFile("garbage"), garbage);
    writeFile(userFile("empty"), presetFile({}));
    writeFile(userFile("keep"), presetFile({{"d", "float", "1"}}));
    ASSERT_EQ(mkdir(userFile("folder").c_str(), 0755), 0);
    writeFile(userFile("big"), "");
    ASSERT_EQ(truncate(userFile("big").c_str(), 17 << 20), 0);  // sparse: nothing is written
    const std::vector<std::pair<std::string, std::string>> loads = {
        {"missing", userFile("missing") + ": No such file or directory"},
        {"folder", userFile("folder") + " is not a regular file"},
        {"big",
         userFile("big") + " holds 17825792 bytes, more than the 16777216 bytes a preset file may hold"},
        {"garbage", userFile("garbage") + " is not well-formed XML (Start-end tags mismatch at byte 19)"},
        {"empty", userFile("empty") + " holds no values"},
    };
    for (const auto& [name, reason] : loads) {
        SCOPED_TRACE(name);
        type("preset_name", name);
        newLog();
        press("load_preset");
        EXPECT_TRUE(
            contains(newLog(), "[ERROR] Failed to load preset or preset is empty: " + userFile(name)));
        EXPECT_EQ(postedErrors(), Errors{"Could not load preset '" + name + "': " + reason + "."});
    }

    type("preset_name", "");
    press("load_preset");
    press("delete_preset");
    EXPECT_EQ(
        postedErrors(),
        (Errors{"Could not load a preset: none is chosen in the preset menu and no preset name is given.",
                "Could not delete the preset: no user preset is chosen in the preset menu."}));

    // A preset file that cannot be removed: its folder is read-only (root
    // removes it anyway). Then "keep" becomes a folder, which is no preset.
    press("refresh_presets");
    const Options menu = options("preset_list");
    ASSERT_EQ(menu.back(), "keep");
    hostParam("preset_list").setValue({double(menu.size() - 1)});
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(userFolder().c_str(), 0555), 0);
        press("delete_preset");
        ASSERT_EQ(chmod(userFolder().c_str(), 0755), 0);
        EXPECT_EQ(postedErrors(), Errors{"Could not delete preset 'keep': cannot remove " + userFile("keep") +
                                         ": Permission denied."});
    }
    ASSERT_EQ(std::remove(userFile("keep").c_str()), 0);
    writeFile(userFile("keep") + "/inside", "");
    press("delete_preset");
    EXPECT_EQ(postedErrors(), Errors{"Could not delete preset 'keep': it is no longer there."});
    EXPECT_TRUE(PresetManager::fileExists(userFile("keep") + "/inside"));

    // A save where the preset folder cannot be made: a file lies where a level should be.
    const std::string blocked = presets.file("blocked");
    writeFile(blocked, "a file");
    PresetManager::Roots roots;
    roots.userRoot = blocked;
    PresetManager::setRootsForTesting(roots);
    EXPECT_TRUE(
        contains(save("warm"), "[ERROR] Failed to create preset directory: " + blocked + "/Test Effect\n"));
    EXPECT_EQ(postedErrors(), Errors{"Could not save preset 'warm': cannot create the folder " + blocked +
                                     "/Test Effect: Not a directory."});
}

TEST_F(PresetsTest, FlushCacheBumpsTheCounterByOne) {
    for (int expected : {1, 2}) {
        newLog();
        press("flush_cache");
        EXPECT_EQ(number("_flush_cache_counter"), expected);
        EXPECT_TRUE(contains(newLog(), "[INFO] flush_cache: bumped _flush_cache_counter " +
                                           std::to_string(expected - 1) + " → " + std::to_string(expected) +
                                           " (invalidates host cache)\n"));
    }
}

TEST_F(PresetsTest, HelpButtonsOpenTheirPagesThroughTheOpener) {
    const std::string record = presets.file("record");
    ScopedEnvironment output("RECORD_ARGS_OUTPUT", record.c_str());
    ScopedEnvironment opener(DesktopLinks::kUrlOpenerVariable, recordArgsProgram().c_str());
    ScopedEnvironment help(DesktopLinks::kHelpPageUrlVariable, "-https://help.example/a b;'c'");
    ScopedEnvironment tool(DesktopLinks::kAudioToolDownloadUrlVariable, nullptr);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"getHelp", "-https://help.example/a b;'c'"},
        {"tutorialsButton", "-https://help.example/a b;'c'"},
        {"download_audio_tool", DesktopLinks::kAudioToolDownloadUrl},
    };
    for (const auto& [button, url] : cases) {
        SCOPED_TRACE(button);
        std::remove(record.c_str());
        press(button);
        EXPECT_EQ(readRecordedStart(record).args, (std::vector<std::string>{recordArgsProgram(), url}));
    }

    // An empty address opens nothing; a missing opener is logged, the user is
    // told, and the host goes on.
    {
        ScopedEnvironment off(DesktopLinks::kHelpPageUrlVariable, "");
        std::remove(record.c_str());
        press("getHelp");
        EXPECT_FALSE(readRecordedStart(record).found);
    }
    EXPECT_EQ(postedErrors(), Errors{});
    ScopedEnvironment missing(DesktopLinks::kUrlOpenerVariable, "va-no-such-opener");
    newLog();
    press("getHelp");
    EXPECT_TRUE(contains(newLog(),
                         "[ERROR] Failed to open URL '-https://help.example/a b;'c'': could not start "
                         "'va-no-such-opener': No such file or directory\n"));
    EXPECT_EQ(postedErrors(), Errors{"Could not open -https://help.example/a b;'c': could not start "
                                     "'va-no-such-opener': No such file or directory."});
}

// An opener that fails at once is reported; one still running after a short
// wait is left to itself, with the host's thread back, and leaves no zombie
// when it ends. The opener waits for a file the test makes, so a press that
// waits for it is stopped by the test's own bound instead of hanging the run.
TEST_F(PresetsTest, HelpButtonsWaitForTheOpenerOnlyAShortTime) {
    const std::string opener = presets.file("opener"), pidFile = presets.file("pid"),
                      release = presets.file("release");
    writeFile(opener,
              "#!/bin/sh\n"
              "echo $$ > \"$OPENER_PID\"\n"
              "[ \"$OPENER_STATUS\" != 0 ] && exit \"$OPENER_STATUS\"\n"
              "while [ ! -e \"$OPENER_RELEASE\" ]; do sleep 0.05; done\n");
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    ScopedEnvironment program(DesktopLinks::kUrlOpenerVariable, opener.c_str());
    ScopedEnvironment page(DesktopLinks::kHelpPageUrlVariable, "https://help.example/");
    ScopedEnvironment pidPath("OPENER_PID", pidFile.c_str());
    ScopedEnvironment releasePath("OPENER_RELEASE", release.c_str());
    auto openerPid = [&] { return static_cast<pid_t>(std::atol(readFile(pidFile).c_str())); };
    // Running, or a zombie that nobody reaped: the process is still there.
    auto present = [](pid_t pid) { return pid > 0 && kill(pid, 0) == 0; };
    auto zombie = [](pid_t pid) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
    };

    {
        ScopedEnvironment status("OPENER_STATUS", "3");
        press("getHelp");
        EXPECT_EQ(postedErrors(),
                  Errors{"Could not open https://help.example/: '" + opener + "' ended with exit status 3."});
    }

    ScopedEnvironment status("OPENER_STATUS", "0");
    auto pressing = std::async(std::launch::async, [&] { return instance->press("getHelp"); });
    if (pressing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the press still waits for the opener";
        writeFile(release, "");
    }
    EXPECT_EQ(pressing.get(), kOfxStatOK);
    const pid_t pid = openerPid();
    EXPECT_TRUE(present(pid) && !zombie(pid)) << "the opener should still run";
    EXPECT_EQ(postedErrors(), Errors{});

    writeFile(release, "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (present(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(present(pid)) << (zombie(pid) ? "the opener is a zombie" : "the opener still runs");
}

TEST_F(PresetsTest, OtherKeysReachTheBaseClassOnly) {
    setValues(Values());
    newLog();
    ASSERT_EQ(instance->userSetValue("d", {1.5}), kOfxStatOK);
    const std::vector<std::string> lines = splitLines(newLog());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "[INFO] changedParam called: paramName='d'")) << lines[0];
}

// Every button and menu on a host that reports the plug-in's own writes at
// once, inside the write: nothing blocks, and the results are those of a
// host that reports them afterwards.
TEST_F(PresetsTest, EveryControlOnAReentrantHost) {
    for (bool reentrant : {false, true}) {
        SCOPED_TRACE(reentrant ? "re-entrant" : "queued");
        start(reentrant);
        writeFile(factoryFolder() + "/f0.xml", presetFile({{"d", "float", "0.9"}}));
        press("refresh_presets");
        EXPECT_EQ(options("factory_preset_list"), (Options{"Select from 1 preset", "f0"}));

        setValues(Values());
        std::string log = save("warm");
        EXPECT_EQ(number("preset_list"), 2);
        EXPECT_FALSE(contains(log, "auto-loading")) << log;

        hostParam("d").setValue({3});
        choose("preset_list", 2);
        EXPECT_EQ(number("d"), 0.5);

        hostParam("d").setValue({3});
        press("load_preset");
        EXPECT_EQ(number("d"), 0.5);

        choose("factory_preset_list", 1);
        EXPECT_EQ(number("d"), 0.9);
        EXPECT_EQ(number("preset_list"), 0);

        choose("preset_list", 1);
        EXPECT_EQ(number("d"), 0.25);
        EXPECT_EQ(number("factory_preset_list"), 0);

        choose("preset_list", 2);
        press("refresh_presets");
        EXPECT_EQ(number("preset_list"), 2);

        press("flush_cache");
        EXPECT_EQ(number("_flush_cache_counter"), 1);

        press("delete_preset");
        EXPECT_FALSE(PresetManager::fileExists(userFile("warm")));
        EXPECT_EQ(options("preset_list"), kNoUserPresets);
        log = newLog();
        EXPECT_FALSE(contains(log, "[ERROR]")) << log;
    }
}

}  // namespace
}  // namespace instancetest
