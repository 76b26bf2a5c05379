// ofx-render: listing, describing, EXR and PNG round trips, ranges with
// progress lines, and the exact error messages with their exit statuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "HostFixture.h"
#include "ofxhost/DeviceRuntime.h"
#include "ofxhost/HostError.h"
#include "ofxhost/ImageIO.h"
#include "ofxhost/RenderCli.h"

namespace ofxhost::testing {
namespace {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

CliRun run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = runRenderCli(args, out, err);
    return {status, out.str(), err.str()};
}

class RenderCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = ::testing::TempDir() + "ofx_render_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
    const std::string bundle = OFXHOST_TEST_BUNDLE;
};

TEST_F(RenderCliTest, ListsAndDescribes) {
    CliRun list = run({"list", bundle});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out,
              "org.ofxhost.test.HostTestEffect 1.2 \"Host Test Effect\" (filter, general, transition)\n");

    CliRun text = run({"describe", bundle, "--context", "general"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  Matte optional mask [OfxImageComponentRGBA]\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  group look \"Look\"\n"
                            "    double gain \"Gain\" default=1 range=[0, 4] display=[0, 2]\n"
                            "    boolean invert \"Invert\" default=false\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  choice mode \"Mode\" default=1 (Add) options=[Multiply | Add]\n"),
              std::string::npos);
    EXPECT_NE(text.out.find("  Main \"Main\": look, gain\n"), std::string::npos);

    CliRun json = run({"describe", bundle, "--json", "--host", "uk.co.thefoundry.nuke"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["context"], "filter");
    EXPECT_EQ(j["clips"].size(), 2u);
    const auto& params = j["parameters"];
    const auto gain =
        std::find_if(params.begin(), params.end(), [](const auto& p) { return p["name"] == "gain"; });
    ASSERT_NE(gain, params.end());
    EXPECT_EQ((*gain)["kind"], "double");
    EXPECT_EQ((*gain)["parent"], "look");
    EXPECT_EQ((*gain)["max"], 4.0);
    EXPECT_EQ(j["pages"][0]["children"], nlohmann::json({"look", "gain"}));
}

TEST_F(RenderCliTest, RendersExrAndPngRoundTrips) {
    const HostImage source = ramp(16, 8);
    for (const std::string mode : {"exr", "png", "exr --cuda"}) {
        const bool cuda = mode.size() > 3;
        if (cuda && !device::available()) continue;
        const std::string ext = mode.substr(0, 3);
        const std::string in = dir + "/in." + ext, out = dir + "/out." + ext;
        writeImage(in, source);
        std::vector<std::string> args{"render",   bundle, "--input", "Source=" + in,
                                      "--output", out,    "--set",   "gain=2"};
        if (cuda) args.push_back("--cuda");
        CliRun r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");  // a single frame prints no progress
        const HostImage result = readImage(out);
        ASSERT_EQ(result.width, 16);
        ASSERT_EQ(result.height, 8);
        const float tolerance = ext == "png" ? 1.0f / 255 : 0.0f;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                const float expected = std::min(1.0f, source.pixel(x, y)[0] * 2);
                ASSERT_NEAR(result.pixel(x, y)[0], expected, tolerance + 1e-6f)
                    << ext << " " << x << "," << y;
                ASSERT_NEAR(result.pixel(x, y)[3], 0.5f, tolerance + 1e-6f);
            }
    }
}

TEST_F(RenderCliTest, RangesWriteNumberedFramesWithProgress) {
    CliRun r = run({"render", bundle, "--width", "4", "--height", "2", "--frames", "9-11", "--output",
                    dir + "/f_###.exr"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "frame 9 (1/3) -> " + dir + "/f_009.exr\n" + "frame 10 (2/3) -> " + dir +
                         "/f_010.exr\n" + "frame 11 (3/3) -> " + dir + "/f_011.exr\n");
    EXPECT_EQ(readImage(dir + "/f_010.exr").width, 4);

    // Numbered inputs are read frame by frame.
    for (int frame : {1, 2}) {
        HostImage in(1, 1);
        in.pixel(0, 0)[0] = 0.25f * frame;
        writeImage(dir + "/in_" + std::to_string(frame) + ".exr", in);
    }
    CliRun sequence = run({"render", bundle, "--input", "Source=" + dir + "/in_#.exr", "--frames", "1-2",
                           "--output", dir + "/s_#.exr"});
    ASSERT_EQ(sequence.status, 0) << sequence.err;
    EXPECT_EQ(readImage(dir + "/s_1.exr").pixel(0, 0)[0], 0.25f);
    EXPECT_EQ(readImage(dir + "/s_2.exr").pixel(0, 0)[0], 0.5f);
    EXPECT_EQ(framePath("x####y", -3), "x-0003y");
    CliRun negative = run({"render", bundle, "--width", "1", "--height", "1", "--frames", "-2--1", "--output",
                           dir + "/n_#.exr"});
    EXPECT_EQ(negative.status, 0) << negative.err;
    EXPECT_EQ(readImage(dir + "/n_-2.exr").width, 1);
}

TEST_F(RenderCliTest, FailuresHaveClearMessagesAndNonZeroStatus) {
    const std::string png = dir + "/in.png";
    writeImage(png, ramp(2, 2));
    {
        std::ofstream broken(dir + "/broken.exr");
        broken << "not an image";
    }
    // Bundles whose binary is not a plug-in: a text file, and a library without the entry points.
    const std::string text = dir + "/text.ofx.bundle", library = dir + "/library.ofx.bundle";
    const std::string textBinary = text + "/Contents/Linux-x86-64/text.ofx";
    const std::string libraryBinary = library + "/Contents/Linux-x86-64/library.ofx";
    ASSERT_EQ(std::system(("mkdir -p '" + text + "/Contents/Linux-x86-64' '" + library +
                           "/Contents/Linux-x86-64' && echo text > '" + textBinary + "' && cp '" + bundle +
                           "/Contents/Linux-x86-64/libcudacpu.so' '" + libraryBinary + "'")
                              .c_str()),
              0);
    const std::string out = dir + "/out.png";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string firstLine;
    };
    const std::vector<Case> cases{
        {{"list", dir + "/missing.ofx.bundle"},
         1,
         "ofx-render: bundle not found: " + dir + "/missing.ofx.bundle"},
        {{"list", dir},
         1,
         "ofx-render: bundle binary not found: " + dir + "/Contents/Linux-x86-64/" +
             dir.substr(dir.find_last_of('/') + 1) + ".ofx"},
        {{"list", text}, 1, "ofx-render: cannot load " + textBinary + ": "},
        {{"list", library}, 1, "ofx-render: " + libraryBinary + " does not export OfxGetNumberOfPlugins"},
        {{"render", bundle, "--input", "Source=" + png, "--output", out, "--set", "nope=1"},
         1,
         "ofx-render: unknown parameter 'nope'"},
        {{"render", bundle, "--input", "Source=" + png, "--output", out, "--set", "gain=x"},
         1,
         "ofx-render: bad value 'x' for parameter 'gain' (double expects 1 number)"},
        {{"render", bundle, "--input", "Source=" + png, "--output", out, "--set", "count=1e10"},
         1,
         "ofx-render: bad value '1e10' for parameter 'count' (integer expects 1 integer)"},
        {{"render", bundle, "--input", "Source=" + png, "--output", out, "--set", "mode=1e20"},
         1,
         "ofx-render: bad value '1e20' for parameter 'mode' (choice expects an option index from 0 to 1 or "
         "an "
         "option label)"},
        {{"render", bundle, "--input", "Source=" + dir + "/none.png", "--output", out},
         1,
         "ofx-render: cannot read image '" + dir + "/none.png': no such file"},
        {{"render", bundle, "--input", "Source=" + dir + "/broken.exr", "--output", out},
         1,
         "ofx-render: cannot read image '" + dir + "/broken.exr': "},
        {{"render", bundle, "--input", "Src=" + png, "--output", out},
         1,
         "ofx-render: unknown clip 'Src' (clips: Source, Output)"},
        {{"render", bundle, "--output", out}, 2, "ofx-render: no input image: give --width and --height"},
        {{"render", bundle, "--input", "Source=" + png, "--width", "4", "--output", out},
         2,
         "ofx-render: options '--width' and '--height' go together"},
        {{"render", bundle, "--width", "2", "--height", "2", "--frames", "1-3", "--output", out},
         2,
         "ofx-render: output '" + out + "' needs a # frame-number pattern (e.g. out_####.png) for a range"},
        {{"describe", bundle, "--context", "generator"},
         1,
         "ofx-render: context 'generator' is not supported by org.ofxhost.test.HostTestEffect (supported: "
         "filter, general, transition)"},
        {{"describe", bundle, "--frames", "1"}, 2, "ofx-render: unknown option '--frames'"},
        {{"render", bundle, "--output"}, 2, "ofx-render: option '--output' needs a value"},
        {{"paint", bundle}, 2, "ofx-render: unknown command 'paint'"},
        {{"render", bundle, "--width", "2", "--height", "2", "--frames", "3-1", "--output", out},
         2,
         "ofx-render: bad frame range '3-1' (the last frame is before the first)"},
        {{"render", bundle, "--width", "0", "--height", "2", "--output", out},
         2,
         "ofx-render: option '--width' expects a positive whole number, got '0'"},
    };
    for (const Case& c : cases) {
        const CliRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.firstLine;
        EXPECT_EQ(r.err.substr(0, c.firstLine.size()), c.firstLine) << r.err;
    }
}

}  // namespace
}  // namespace ofxhost::testing
