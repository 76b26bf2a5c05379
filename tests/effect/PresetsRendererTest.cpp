// The command-line renderer driving the preset controls: presses and values
// in the order given, checked before anything acts.

#include <filesystem>
#include <string>
#include <vector>

#include "PresetsRendererFixture.h"

namespace instancetest {
namespace {

// The renderer drives the controls from its command line: a preset is saved,
// chosen by its option text and deleted without a GUI host. A press whose
// action failed (a preset not saved, a help page not opened) fails the run,
// with the plug-in's message.
TEST_F(PresetsRendererTest, SetAndPressDriveThePresetControls) {
    const std::string preset = presets + "warm.xml";
    auto run = [&](const std::vector<std::string>& edits, int status = 0) {
        const Run r = render(edits);
        EXPECT_EQ(r.status, status) << r.err;
        return r.err;
    };

    run({"--set", "inject_g=0.25", "--set", "preset_name=warm", "--press", "save_preset"});
    EXPECT_NE(readFile(preset).find(R"(<param name="inject_g" type="float" value="0.25" />)"),
              std::string::npos)
        << readFile(preset);
    const std::string presetText = readFile(preset);
    run({"--set", "preset_list=warm", "--press", "delete_preset"});
    EXPECT_FALSE(PresetManager::fileExists(preset));
    // A listed name that ends in ".xml" is chosen and deleted by its text.
    const std::string listed = presets + "a.xml.xml";
    writeFile(listed, presetText);
    run({"--set", "preset_list=a.xml", "--press", "delete_preset"});
    EXPECT_FALSE(PresetManager::fileExists(listed));

    // HOME is a file: no preset folder can be made. The run stops before the frame.
    const std::string file = home.file("home-file");
    writeFile(file, "a file, not a folder");
    ScopedEnvironment fileHome("HOME", file.c_str());
    std::remove(outputs.file("out.png").c_str());
    EXPECT_EQ(run({"--set", "preset_name=warm", "--press", "save_preset"}, 1),
              "ofx-render: pressing 'save_preset' failed: the plug-in posted an error\n"
              "ofx-render: plug-in error: Could not save preset 'warm': cannot create the folder " +
                  file + "/.config/razuverare/presets/KRVN Velkon Ash: Not a directory.\n");
    EXPECT_FALSE(PresetManager::fileExists(outputs.file("out.png")));

    // A help button whose opener is missing (as the fixture sets it) fails the run in the same way.
    ScopedEnvironment page(DesktopLinks::kHelpPageUrlVariable, "https://help.example/");
    EXPECT_EQ(run({"--press", "tutorialsButton"}, 1),
              "ofx-render: pressing 'tutorialsButton' failed: the plug-in posted an error\n"
              "ofx-render: plug-in error: Could not open https://help.example/: could not start "
              "'va-no-such-opener': No such file or directory.\n");
}

// A push button is clicked with --press only: given to --set, with any value,
// it fails the run as a bad value does, before anything is set, pressed or
// rendered, and the message names --press.
TEST_F(PresetsRendererTest, SetTakesNoPushButton) {
    for (const std::string host : {"DaVinciResolve", "uk.co.thefoundry.nuke"}) {
        SCOPED_TRACE(host);
        auto render = [&](const std::vector<std::string>& edits) { return this->render(edits, {}, host); };
        const Run saved = render({"--set", "preset_name=warm", "--press", "save_preset"});
        ASSERT_EQ(saved.status, 0) << saved.err;
        std::filesystem::remove(outputs.file("out.png"));
        const int badValue = render({"--set", "inject_g=warm"}).status;
        ASSERT_NE(badValue, 0);

        std::vector<std::string> buttons;
        std::istringstream described(cli({"describe", VA_BUNDLE_PATH, "--host", host}).out);
        for (std::string kind, name; described >> kind;)
            if (kind == "pushbutton" && described >> name) buttons.push_back(name);
        EXPECT_GE(buttons.size(), 3u);
        for (const std::string& button : buttons)
            for (const char* value : {"true", "false", "0", "1", ""}) {
                SCOPED_TRACE(button + "=" + value);
                const auto homeBefore = filesUnder(home.path());
                const Run r = render({"--set", "preset_list=warm", "--set", "preset_name=other", "--set",
                                      button + "=" + value});
                EXPECT_EQ(r.status, badValue);
                EXPECT_NE(r.err.find("push button"), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("--press " + button), std::string::npos) << r.err;
                EXPECT_EQ(filesUnder(home.path()), homeBefore);
                EXPECT_TRUE(filesUnder(outputs.path()).empty());
            }
    }
}

// The renderer checks its whole command line before a press acts: a mistake
// after a delete or a save stops the run with the message and status it
// gives alone (once the deleted preset is gone from the menu), before
// anything is deleted, saved or written. Correct edits after a press still
// act, menus chosen by index or label.
TEST_F(PresetsRendererTest, AMistakeAfterAPressStopsTheRunBeforeItActs) {
    ASSERT_EQ(render({"--set", "preset_name=keep", "--press", "save_preset"}).status, 0);
    std::filesystem::remove(outputs.file("out.png"));

    const std::vector<std::vector<std::string>> mistakes = {
        {"--set", "inject_rr=0.3"},      // unknown name
        {"--set", "inject_g=abc"},       // not a number
        {"--set", "mode=99"},            // a menu index out of range
        {"--set", "mode=No Such Mode"},  // no label of the menu
        {"--press", "mode"},             // a menu pressed
        {"--press", "no_such_button"},   // unknown button
        {"--set", "save_preset=1"},      // a push button set
        {"--set", "preset_list=new"},    // a preset that only the save would add
    };
    const std::vector<std::vector<std::string>> presses = {
        {"--set", "preset_list=keep", "--press", "delete_preset"},
        {"--set", "preset_name=new", "--press", "save_preset"},
    };
    const std::string kept = presets + "keep.xml", aside = home.file("keep.xml");
    for (const auto& mistake : mistakes) {
        SCOPED_TRACE(mistake[0] + " " + mistake[1]);
        const auto homeBefore = filesUnder(home.path());
        for (const auto& press : presses) {
            SCOPED_TRACE(press[1]);
            const bool deletes = press.back() == "delete_preset";
            if (deletes) std::filesystem::rename(kept, aside);
            const Run alone = render(mistake);
            if (deletes) std::filesystem::rename(aside, kept);
            EXPECT_NE(alone.status, 0);
            EXPECT_NE(alone.err, "");
            std::vector<std::string> edits = press;
            edits.insert(edits.end(), mistake.begin(), mistake.end());
            const Run r = render(edits);
            EXPECT_EQ(r.status, alone.status);
            EXPECT_EQ(r.err, alone.err);
            EXPECT_EQ(filesUnder(home.path()), homeBefore);
            EXPECT_TRUE(filesUnder(outputs.path()).empty());
        }
    }

    // Correct edits after a press act, and the press with them.
    Run r = render({"--set", "preset_name=new", "--press", "save_preset", "--set", "mode=Inject Constant",
                    "--set", "inject_g=0.5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(PresetManager::fileExists(presets + "new.xml"));
    r = render({"--set", "preset_list=keep", "--press", "delete_preset", "--set", "mode=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(PresetManager::fileExists(presets + "keep.xml"));
    EXPECT_TRUE(filesUnder(outputs.path()).size() == 1);
}

// The check of the values follows the presses in order: a value of the
// preset menu after a delete is checked against the options the delete
// leaves, so that one naming the deleted preset, or an index past the
// shortened menu, stops the run before the delete acts, with the message it
// gets at its turn (as alone, once the preset is gone). The menu is on the
// preset a --set chose (by its text or index) or a save made. A value naming
// a preset that stays, at its index in the shortened menu, acts.
TEST_F(PresetsRendererTest, AValueAfterADeleteIsCheckedAgainstTheMenuItLeaves) {
    for (const char* name : {"victim", "other"})
        ASSERT_EQ(render({"--set", std::string("preset_name=") + name, "--press", "save_preset"}).status, 0);
    std::filesystem::remove(outputs.file("out.png"));
    const std::string victim = presets + "victim.xml", aside = home.file("victim.xml");
    // The menu: its header, "Load Defaults", other (2), victim (3).
    struct Case {
        std::vector<std::string> edits;
        std::string value;  // the value refused
    };
    const std::vector<Case> refused = {
        {{"--set", "preset_list=victim", "--press", "delete_preset", "--set", "preset_list=victim"},
         "victim"},
        {{"--set", "preset_list=3", "--press", "delete_preset", "--set", "preset_name=x", "--set",
          "preset_list=victim"},
         "victim"},
        {{"--set", "preset_list=victim", "--press", "delete_preset", "--set", "preset_list=3"}, "3"},
        {{"--set", "preset_name=victim.xml", "--press", "save_preset", "--press", "delete_preset", "--set",
          "preset_list=victim"},
         "victim"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.edits[1] + " ... " + c.edits.back());
        std::filesystem::rename(victim, aside);
        const Run gone = render({"--set", "preset_list=" + c.value});
        std::filesystem::rename(aside, victim);
        ASSERT_EQ(gone.status, 1);
        const auto homeBefore = filesUnder(home.path());
        const Run r = render(c.edits);
        EXPECT_EQ(r.status, gone.status);
        EXPECT_EQ(r.err, gone.err);
        EXPECT_EQ(filesUnder(home.path()), homeBefore);
        EXPECT_TRUE(filesUnder(outputs.path()).empty());
    }

    const Run r = render({"--set", "preset_list=victim", "--press", "delete_preset", "--set", "preset_list=2",
                          "--set", "preset_list=other"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(PresetManager::fileExists(victim));
    EXPECT_TRUE(PresetManager::fileExists(presets + "other.xml"));
}

// An output the run cannot write, for want of its folder, stops the run as it
// does alone, before a press deletes, saves or opens anything and before any
// frame renders: a single picture, a numbered sequence (its first frame
// named) and an EXR two folders deep. The renderer makes no folder.
TEST_F(PresetsRendererTest, AnOutputWithoutItsFolderStopsTheRunBeforeAPressActs) {
    ASSERT_EQ(render({"--set", "preset_name=keep", "--press", "save_preset"}).status, 0);
    std::filesystem::remove(outputs.file("out.png"));

    struct Output {
        std::vector<std::string> args;
        std::string firstFile;  // the file the message names
    };
    const std::vector<Output> unwritable = {
        {{"--output", outputs.file("missing/o.png")}, outputs.file("missing/o.png")},
        {{"--output", outputs.file("missing/o_#.png"), "--frames", "0-2"}, outputs.file("missing/o_0.png")},
        {{"--output", outputs.file("missing/deeper/o.exr")}, outputs.file("missing/deeper/o.exr")},
    };
    for (const Output& output : unwritable) {
        SCOPED_TRACE(output.firstFile);
        const auto homeBefore = filesUnder(home.path());
        const Run alone = render({}, output.args);
        EXPECT_EQ(alone.status, 1);
        EXPECT_EQ(alone.err,
                  "ofx-render: cannot write image '" + output.firstFile + "': No such file or directory\n");
        for (const auto& press : pressesThatAct()) {
            SCOPED_TRACE(press.back());
            const Run r = render(press, output.args);
            EXPECT_EQ(r.status, alone.status);
            EXPECT_EQ(r.err, alone.err);
            EXPECT_EQ(filesUnder(home.path()), homeBefore);
            EXPECT_TRUE(filesUnder(outputs.path()).empty());
        }
    }

    // With its folder there, the same run deletes the preset and writes every frame.
    std::filesystem::create_directories(outputs.file("made"));
    const Run r = render({"--set", "preset_list=keep", "--press", "delete_preset"},
                         {"--output", outputs.file("made/o_#.png"), "--frames", "0-2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(PresetManager::fileExists(presets + "keep.xml"));
    for (const char* frame : {"0", "1", "2"})
        EXPECT_EQ(ofxhost::readImage(outputs.file("made/o_" + std::string(frame) + ".png")).width, 2)
            << frame;
}

}  // namespace
}  // namespace instancetest
