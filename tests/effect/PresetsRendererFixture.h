#pragma once

// The fixture of the tests that run the command-line renderer on the shipped
// bundle and drive the plug-in's preset controls from its command line.

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InstanceTestSupport.h"
#include "RecordArgs.h"
#include "common/DesktopLinks.h"
#include "ofxhost/ImageIO.h"
#include "ofxhost/RenderCli.h"

namespace instancetest {

// Every file under a folder, by path, with its bytes.
inline std::map<std::string, std::string> filesUnder(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        files[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path().string()) : "(folder)";
    return files;
}

// Runs of the renderer on the shipped bundle with a HOME of their own, a 2x2
// Source picture and a folder for the outputs; help pages go to an opener
// that does not exist.
class PresetsRendererTest : public ::testing::Test {
  protected:
    struct Run {
        int status;
        std::string out, err;
    };

    PresetsRendererTest() { ofxhost::writeImage(inPath, ofxhost::HostImage(2, 2)); }

    static Run cli(const std::vector<std::string>& args) {
        std::ostringstream out, err;
        const int status = ofxhost::runRenderCli(args, out, err);
        return Run{status, out.str(), err.str()};
    }

    // A render of Source with the edits, to out.png unless `output` names
    // other output options.
    Run render(const std::vector<std::string>& edits, std::vector<std::string> output = {},
               const std::string& host = "DaVinciResolve") {
        if (output.empty()) output = {"--output", outputs.file("out.png")};
        std::vector<std::string> args = {"render", VA_BUNDLE_PATH, "--host",
                                         host,     "--input",      "Source=" + inPath};
        args.insert(args.end(), output.begin(), output.end());
        args.insert(args.end(), edits.begin(), edits.end());
        return cli(args);
    }

    // Presses that delete, save and open something: a run they are in must
    // stop before they act, or they fail it with their own message (the help
    // page's opener does not exist).
    static std::vector<std::vector<std::string>> pressesThatAct() {
        return {
            {"--set", "preset_list=keep", "--press", "delete_preset"},
            {"--set", "preset_name=new", "--press", "save_preset"},
            {"--press", "tutorialsButton"},
        };
    }

    TempFolder home;
    TempFolder inputs;
    TempFolder outputs;
    ScopedEnvironment homeVariable{"HOME", home.path().c_str()};
    ScopedEnvironment opener{DesktopLinks::kUrlOpenerVariable, "va-no-such-opener"};
    const std::string inPath = inputs.file("in.png");
    const std::string presets = home.file(".config/razuverare/presets/KRVN Velkon Ash/");
};

}  // namespace instancetest
