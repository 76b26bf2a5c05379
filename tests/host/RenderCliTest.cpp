// ofx-render: listing, describing, EXR and PNG round trips and readings,
// ranges with progress lines, writes that fail without losing a file, inputs
// checked before they are read, outputs replaced as they were, the memory
// check, and the exact error and warning messages with their exit statuses.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "FileFlag.h"
#include "HostFixture.h"
#include "ImageFileBytes.h"
#include "ProgramRun.h"
#include "ofxhost/DeviceRuntime.h"
#include "ofxhost/HostError.h"
#include "ofxhost/ImageIO.h"
#include "ofxhost/RenderCli.h"

namespace ofxhost::testing {
namespace {

// Runs the ofx-render command line against the test bundle and compares exit status, output,
// messages and the files left behind. Most tests call the renderer inside the test process through
// run(), which can also replace the machine's environment; those that need a process limit or a
// memory peak of their own start the built tool through runTool(). The fixture gives a test its
// own folder, and listing that folder afterwards shows whether a temporary file was left over.
// Helpers write the raw PNG and EXR inputs that the renderer's own writer would not produce. Many
// failure cases set fail=3, which makes the plug-in's render fail, so that a message about a file
// proves the check came before the render.
struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Calls the renderer in this process, with both streams caught as text. Limits, signal handlers
// and the umask are therefore those of the test program itself. A test that wants other memory
// figures or a shorter slow-frame time passes a changed environment.
CliRun run(const std::vector<std::string>& args,
           const RenderEnvironment& environment = RenderEnvironment::machine()) {
    std::ostringstream out, err;
    const int status = runRenderCli(args, out, err, environment);
    return {status, out.str(), err.str()};
}

// ofx-render run as its own process, as a user runs it.
ProgramRun runTool(const std::vector<std::string>& args, const ProgramSetup& setup = {}) {
    // The program's path goes first, as in any argument list; the arguments are the same as for
    // run().
    std::vector<std::string> words{OFXHOST_RENDER_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    return runProgram(words, setup);
}

// A file that cannot be opened gives an empty string, so comparing with the expected bytes fails
// instead of throwing.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators copy the bytes as they are; formatted input would skip white space.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The stream is a temporary, so the file is flushed and closed before
// the next statement reads it.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns the names sorted, because readdir promises no order. Hidden files are listed too, which
// brings a leftover temporary file to light whatever its name, and links appear under their own
// names. A folder that cannot be opened gives an empty list.
std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A scan-line EXR file of width x 1 pixels with the given channels, all of
// one type, each pixel of a channel holding the channel's sample.
void writeExrRow(const std::string& path, int width, const std::vector<std::string>& names,
                 Imf::PixelType type, std::vector<uint32_t> samples) {
    Imf::Header header(width, 1);
    Imf::FrameBuffer frame;
    std::vector<std::vector<uint32_t>> rows;
    for (size_t c = 0; c < names.size(); ++c) {
        header.channels().insert(names[c], Imf::Channel(type));
        // Both types used here, FLOAT and UINT, take 4 bytes a sample, so a row of uint32_t can
        // hold the bits of either. A 2-byte type would not fit this layout.
        rows.emplace_back(width, samples[c]);
        // The step is 4 bytes from pixel to pixel and 0 from row to row, as there is one row. The
        // pointer stays good when rows grows: moving a vector keeps its buffer in place.
        frame.insert(names[c], Imf::Slice(type, reinterpret_cast<char*>(rows.back().data()), 4, 0));
    }
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(1);
}

void writeExrPixel(const std::string& path, const std::vector<std::string>& names, Imf::PixelType type,
                   std::vector<uint32_t> samples) {
    writeExrRow(path, 1, names, type, std::move(samples));
}

// Gives the bits of a float for the sample lists above. The copy avoids reading a float through a
// pointer to another type, which the language does not allow.
uint32_t floatBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}

class RenderCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process number and the test's name keep tests apart that run at the same time, in
        // one process or in several.
        dir = ::testing::TempDir() + "ofx_render_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        // A fatal failure in SetUp keeps the test body from running, so no test works in a folder
        // that does not exist.
        ASSERT_FALSE(error) << dir << ": " << error.message();
    }
    void TearDown() override {
        // With an error code given, a folder that cannot be removed does not throw out of the
        // clean-up.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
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
    // The indentation shows the nesting: gain and invert stand two spaces further in than the
    // group that holds them.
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
    // No context was asked for, and filter is chosen out of the three the plug-in supports. That
    // context has the two clips Source and Output, where general adds the Matte.
    EXPECT_EQ(j["context"], "filter");
    EXPECT_EQ(j["clips"].size(), 2u);
    const auto& params = j["parameters"];
    // The parameter is looked up by its name, so its place in the list does not matter.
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
        // The modes without the option are exactly three letters long, which also makes those
        // letters the file extension.
        const bool cuda = mode.size() > 3;
        // A machine without a usable device skips this mode and still tests the other two.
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
        // A PNG result may be off by one step of 8 bits, 1 / 255, as its samples are rounded. EXR
        // keeps floats, so only the tiny margin below is left for the arithmetic.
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
    const std::string in = dir + "/in.exr";
    writeImage(in, ramp(4, 2));
    // Three # signs give at least three digits, so 9 becomes 009 while 10 and 11 get one zero. The
    // counter in the progress lines counts frames from 1, apart from the frame numbers.
    CliRun r = run(
        {"render", bundle, "--input", "Source=" + in, "--frames", "9-11", "--output", dir + "/f_###.exr"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "frame 9 (1/3) -> " + dir + "/f_009.exr\n" + "frame 10 (2/3) -> " + dir +
                         "/f_010.exr\n" + "frame 11 (3/3) -> " + dir + "/f_011.exr\n");
    EXPECT_EQ(readImage(dir + "/f_010.exr").width, 4);

    // The sign stands in front of the padding and takes none of the four digits.
    EXPECT_EQ(framePath("x####y", -3), "x-0003y");
    // The range reads as -2 to -1: the first minus belongs to the number, the next one separates,
    // and the last is a sign again. A size of 1 x 1 is given although the input is 4 x 2, and the
    // option wins.
    CliRun negative = run({"render", bundle, "--input", "Source=" + in, "--width", "1", "--height", "1",
                           "--frames", "-2--1", "--output", dir + "/n_#.exr"});
    EXPECT_EQ(negative.status, 0) << negative.err;
    EXPECT_EQ(readImage(dir + "/n_-2.exr").width, 1);
}

TEST_F(RenderCliTest, OnlyTheOutputFileNameIsNumbered) {
    // The path comes back unchanged, because the only # is in the folder's name.
    EXPECT_EQ(framePath("Shot #12/plate.png", 5), "Shot #12/plate.png");
    EXPECT_EQ(framePath("Shot #12/f_##.png", 5), "Shot #12/f_05.png");
    EXPECT_EQ(framePath("take#.png", 0), "take0.png");

    // Inputs are read as given: a '#' in a folder or a file name is no frame number.
    const std::string shot = dir + "/Shot #12";
    ASSERT_TRUE(std::filesystem::create_directories(shot));
    // The three pictures differ in their red value, so the output tells which file was read.
    HostImage plate(1, 1), take(1, 1), other(1, 1);
    plate.pixel(0, 0)[0] = 0.25f;
    take.pixel(0, 0)[0] = 0.5f;
    other.pixel(0, 0)[0] = 0.75f;
    writeImage(shot + "/plate.exr", plate);
    writeImage(dir + "/take#.exr", take);
    // The decoy: if the frame number were put into the input's name, frame 3 of take#.exr would
    // read this file and give 0.75.
    writeImage(dir + "/take3.exr", other);
    CliRun fromFolder = run({"render", bundle, "--input", "Source=" + shot + "/plate.exr", "--frames", "3",
                             "--output", shot + "/out_#.exr"});
    ASSERT_EQ(fromFolder.status, 0) << fromFolder.err;
    EXPECT_EQ(readImage(shot + "/out_3.exr").pixel(0, 0)[0], 0.25f);
    CliRun fromName = run({"render", bundle, "--input", "Source=" + dir + "/take#.exr", "--frames", "3",
                           "--output", dir + "/t_#.exr"});
    ASSERT_EQ(fromName.status, 0) << fromName.err;
    // Read from take#.exr itself, not from take3.exr.
    EXPECT_EQ(readImage(dir + "/t_3.exr").pixel(0, 0)[0], 0.5f);

    // A range needs the frame number in the file name, not in a folder.
    CliRun folderOnly = run({"render", bundle, "--input", "Source=" + shot + "/plate.exr", "--frames", "1-2",
                             "--output", shot + "/out.exr"});
    // Status 2 marks a usage error. The usage text follows the message, so only the first line is
    // compared.
    EXPECT_EQ(folderOnly.status, 2);
    EXPECT_EQ(folderOnly.err.substr(0, folderOnly.err.find('\n')),
              "ofx-render: output '" + shot +
                  "/out.exr' needs a # frame-number pattern (e.g. out_####.png) for a range");
}

TEST_F(RenderCliTest, ReadsSamplesAsStored) {
    struct Case {
        std::string name;
        std::string file;  // PNG bytes, or empty for an EXR made below
        std::vector<float> pixel;
    };
    // 16-bit samples: 0x8000 is one half, 0x0100 a dark grey, no transfer curve.
    const std::string rgb16 = pngFile(1, 1, 16, 2, std::string("\0\x80\0\x01\0\xff\xff", 7));
    // The first byte of the row is its PNG filter, 0 for none. The samples are big-endian: grey
    // 0x0100 is 256 and alpha 0x8000 is 32768. The length is passed because the text holds zero
    // bytes, at which it would otherwise end.
    const std::string greyAlpha16 = pngFile(1, 1, 16, 4, std::string("\0\x01\0\x80\0", 5));
    // Again a filter byte, then the sample 0x80, which is 128 of 255.
    const std::string grey8 = pngFile(1, 1, 8, 0, std::string("\0\x80", 2));
    const std::vector<Case> cases{
        {"rgb16.png", rgb16, {32768 / 65535.0f, 256 / 65535.0f, 1.0f, 1.0f}},
        {"greyalpha16.png", greyAlpha16, {256 / 65535.0f, 256 / 65535.0f, 256 / 65535.0f, 32768 / 65535.0f}},
        {"grey8.png", grey8, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1.0f}},
        {"y.exr", "", {0.25f, 0.25f, 0.25f, 1.0f}},
        {"ya.exr", "", {0.25f, 0.25f, 0.25f, 0.5f}},
        {"uint.exr", "", {250.0f, 7.0f, 0.0f, 1.0f}},
    };
    // A luminance channel alone is spread over red, green and blue, and the missing alpha becomes
    // 1.
    writeExrPixel(dir + "/y.exr", {"Y"}, Imf::FLOAT, {floatBits(0.25f)});
    writeExrPixel(dir + "/ya.exr", {"A", "Y"}, Imf::FLOAT, {floatBits(0.5f), floatBits(0.25f)});
    // Integer samples keep their number: 250 is read as 250.0, not scaled down to the range from 0
    // to 1. The samples follow the order of the names, so red is the last one.
    writeExrPixel(dir + "/uint.exr", {"B", "G", "R"}, Imf::UINT, {0, 7, 250});
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        if (!c.file.empty()) writeBytes(path, c.file);
        const HostImage image = readImage(path);
        ASSERT_EQ(image.width, 1) << c.name;
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(image.pixel(0, 0)[k], c.pixel[k]) << c.name << " " << k;
    }
    // An interlaced 2 x 2 grey picture: passes 1, 6 and 7 hold the top-left,
    // the top-right and the bottom row.
    writeBytes(dir + "/interlaced.png", pngFile(2, 2, 8, 0, std::string("\0\x10\0\x20\0\x30\x40", 7), true));
    // The first three bytes pairs are single rows of one pixel, each with its filter byte; the
    // last three bytes are a filter byte and the two bottom pixels.
    const HostImage interlaced = readImage(dir + "/interlaced.png");
    ASSERT_EQ(interlaced.height, 2);
    // Rows count from the bottom, as in the plug-in's images: y = 1 is the top row of the file and
    // y = 0 the bottom one. The expected 16, 32, 48 and 64 are therefore in reading order.
    EXPECT_EQ((std::vector<float>{interlaced.pixel(0, 1)[0], interlaced.pixel(1, 1)[0],
                                  interlaced.pixel(0, 0)[0], interlaced.pixel(1, 0)[0]}),
              (std::vector<float>{16 / 255.0f, 32 / 255.0f, 48 / 255.0f, 64 / 255.0f}));
}

// Written EXR files read back bit for bit: blocks that shrink, blocks stored
// as they are (noise does not shrink), a last block of fewer rows, and the
// small pictures written without compression.
TEST_F(RenderCliTest, ExrWritesReadBackExactly) {
    // A fixed start gives the same noise in each run, so a failure can be repeated. The arithmetic
    // is unsigned and wraps without harm.
    uint32_t state = 12345;
    auto noise = [&] {  // any bits, NaNs and denormals too
        state = state * 1664525u + 1013904223u;
        float v;
        std::memcpy(&v, &state, 4);
        return v;
    };
    struct Case {
        int width, height;
        bool noisy;
    };
    // A ZIP block holds 16 rows, so 35 rows make two full blocks and one of 3, and 17 rows leave a
    // last block of 1.
    for (const Case& c : std::vector<Case>{{37, 35, true}, {37, 35, false}, {5, 3, true}, {1, 17, false}}) {
        HostImage picture(c.width, c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int k = 0; k < 4; ++k)
                    picture.pixel(x, y)[k] = c.noisy ? noise() : float(x + 2 * y + k) / 64;
        // The smooth pictures get a NaN as well, so that both kinds cover it.
        picture.pixel(0, 0)[1] = std::nanf("");
        const std::string path = dir + "/picture.exr";
        writeImage(path, picture);
        const HostImage read = readImage(path);
        ASSERT_EQ(read.width, c.width);
        ASSERT_EQ(read.height, c.height);
        // The bytes are compared, not the floats, because a NaN is unequal even to itself.
        EXPECT_EQ(
            std::memcmp(read.pixels.data(), picture.pixels.data(), picture.pixels.size() * sizeof(float)), 0)
            << c.width << " x " << c.height << (c.noisy ? " noise" : " ramp");
    }
}

// A reader that blocks in open is let go by opening the FIFO for writing, so
// a fault fails the test instead of hanging the run.
TEST_F(RenderCliTest, InputsThatAreNotRegularFilesAreRefusedWithoutBlocking) {
    // The FIFO is tried directly and through a link, and the device through a link, so the check
    // has to look at what a link leads to. The names end in .png to get past the check of the
    // format.
    const std::string fifo = dir + "/fifo.png", toFifo = dir + "/fifo_link.png", toDevice = dir + "/null.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(fifo.c_str(), toFifo.c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", toDevice.c_str()), 0);
    const std::vector<std::pair<std::string, std::string>> cases{
        {fifo, "it is a FIFO, not a regular file"},
        {toFifo, "it is a FIFO, not a regular file"},
        {toDevice, "it is a character device, not a regular file"},
    };
    for (const auto& c : cases) {
        // The render runs on a second thread, so that this one can notice when it hangs.
        auto running = std::async(std::launch::async, [&] {
            return run({"render", bundle, "--input", "Source=" + c.first, "--output", dir + "/out.png"});
        });
        // Remembered before the loop below sets a stuck reader free, as the loop itself would make
        // the run look finished.
        const bool blocked = running.wait_for(std::chrono::seconds(3)) != std::future_status::ready;
        while (running.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            // With O_NONBLOCK this open fails as long as no reader waits, and succeeds once one
            // does, which lets the reader's open return. Closing again gives it the end of the
            // file. Without this the future's get, or its destructor, would wait forever.
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
        }
        const CliRun r = running.get();
        EXPECT_FALSE(blocked) << c.first;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ofx-render: cannot read image '" + c.first + "': " + c.second + "\n");
    }
}

TEST_F(RenderCliTest, ReplacedOutputsKeepTheirLinkAndPermissions) {
    const std::string in = dir + "/in.png", sub = dir + "/sub";
    writeImage(in, ramp(4, 2));
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    // Uses lstat, which describes a link itself and does not follow it; the tests below need to
    // know whether the link is still a link. A missing path gives 0, which is no file type.
    auto modeOf = [](const std::string& path) {
        struct stat info;
        return lstat(path.c_str(), &info) == 0 ? info.st_mode : mode_t(0);
    };
    auto render = [&](const std::string& out, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"render", bundle, "--input", "Source=" + in, "--output", out};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    };

    // A link is written through to the file it names, relative to the link's folder.
    writeBytes(sub + "/real.png", "the previous picture");
    // Permissions that a newly created file would not normally get, so that finding them
    // afterwards shows they were carried over.
    ASSERT_EQ(chmod((sub + "/real.png").c_str(), 0600), 0);
    // The target is relative to the folder of the link. Resolved from the working folder of the
    // test it would name nothing.
    ASSERT_EQ(symlink("sub/real.png", (dir + "/out.png").c_str()), 0);
    ASSERT_EQ(symlink("sub/new.exr", (dir + "/new.exr").c_str()), 0);  // names no file yet
    for (const std::string out : {"/out.png", "/new.exr"}) {
        const CliRun r = render(dir + out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(S_ISLNK(modeOf(dir + out))) << out;
    }
    EXPECT_EQ(readImage(sub + "/real.png").width, 4);
    EXPECT_EQ(readImage(sub + "/new.exr").width, 4);
    // The mask can only be read by setting it, so it is put back at once. It belongs to the whole
    // process.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(modeOf(sub + "/real.png") & 07777, 0600u);  // the replaced file's bits
    // A file that was not there before gets what an ordinary create gives: 0666 without the bits
    // of the mask.
    EXPECT_EQ(modeOf(sub + "/new.exr") & 07777, 0666u & ~mask);
    // The two pictures alone are left; a temporary file would be listed too.
    EXPECT_EQ(folderEntries(sub), (std::vector<std::string>{"new.exr", "real.png"}));

    // Anything else is refused before the render (which would fail here).
    const std::string fifo = dir + "/fifo.png", toFifo = dir + "/fifo_link.exr";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo.png", toFifo.c_str()), 0);
    for (const std::string& out : {fifo, toFifo}) {
        // If the render came first, the message would be about frame 0 failing, not about the
        // FIFO.
        const CliRun r = render(out, {"--set", "fail=3"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ofx-render: cannot write image '" + out + "': it is a FIFO, not a regular file\n");
    }
    // Neither was replaced by a picture or removed.
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
    EXPECT_TRUE(S_ISLNK(modeOf(toFifo)));
}

// A folder that no one may create files in while it lives: immutable where
// the process may set that (root), else without write permission. locked()
// is false where neither holds; reason() is what creating a file there gives.
class LockedFolder {
  public:
    // Tries the immutable attribute first and falls back on the permissions, then creates a file
    // to see what really holds. Permissions do not stop root, for whom the attribute is meant; an
    // ordinary user usually may not set the attribute, but is stopped by the permissions.
    explicit LockedFolder(const std::string& path) : path_(path), immutable_(path, FS_IMMUTABLE_FL) {
        if (!immutable_.held()) chmod(path.c_str(), 0555);
        const std::string probe = path + "/probe";
        // O_EXCL makes sure that a success means a new file, so the unlink below removes nothing
        // that was there before.
        const int created = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (created >= 0) {
            close(created);
            unlink(probe.c_str());
        } else {
            // errno is read right after the failed open, before another call can change it. This
            // text also serves as the expected message of the renderer.
            reason_ = std::strerror(errno);
        }
    }
    // Gives the write permission back, so that the fixture can delete the folder. It matters for
    // the fallback alone, since the permissions are not changed where the attribute is held.
    ~LockedFolder() { chmod(path_.c_str(), 0755); }
    // A copy would unlock the folder when it went away, while the first object still counted on
    // it.
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    bool locked() const { return !reason_.empty(); }
    const std::string& reason() const { return reason_; }

  private:
    std::string path_;
    // Declared after the path and before the reason, so the attribute is already tried when the
    // constructor's body asks whether it is held.
    FileFlag immutable_;
    std::string reason_;
};

// An output the write would refuse is refused before the render (which would
// fail here), with the write's own message: a folder, a file under a regular
// file, a missing folder, a later frame whose name is a link into a missing
// folder, and a folder that takes no new file. Nothing is written or made.
TEST_F(RenderCliTest, OutputsTheWriteWouldRefuseAreRefusedBeforeTheRender) {
    const std::string in = dir + "/in.png", locked = dir + "/locked";
    writeImage(in, ramp(4, 2));
    ASSERT_EQ(mkdir((dir + "/folder.png").c_str(), 0755), 0);
    // Frame 1 of the range f_#.png could be written; only the name of frame 2 is this link. The
    // check must look at all frames before the first one is rendered.
    ASSERT_EQ(symlink("missing/f.png", (dir + "/f_2.png").c_str()), 0);
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    struct Case {
        std::vector<std::string> output;
        std::string error;
    };
    std::vector<Case> cases{
        {{dir + "/folder.png"}, "'" + dir + "/folder.png': Is a directory"},
        {{in + "/out.png"}, "'" + in + "/out.png': Not a directory"},
        {{dir + "/missing/out.png"}, "'" + dir + "/missing/out.png': No such file or directory"},
        {{dir + "/missing/deeper/out.exr"},
         "'" + dir + "/missing/deeper/out.exr': No such file or directory"},
        {{dir + "/f_#.png", "--frames", "1-3"}, "'" + dir + "/f_2.png': No such file or directory"},
    };
    // Stays in scope to the end of the test, so the folder is locked during the renders and
    // unlocked before the fixture removes it.
    const LockedFolder lock(locked);
    // Where the folder could not be locked the case is left out, and the others still run.
    if (lock.locked()) cases.push_back({{locked + "/out.png"}, "'" + locked + "/out.png': " + lock.reason()});
    for (const Case& c : cases) {
        std::vector<std::string> args{"render", bundle,   "--input", "Source=" + in,
                                      "--set",  "fail=3", "--output"};
        args.insert(args.end(), c.output.begin(), c.output.end());
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ofx-render: cannot write image " + c.error + "\n");
    }
    // No f_1.png from the frame before the bad one, and no folder called missing: the check
    // creates nothing on its way.
    EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"f_2.png", "folder.png", "in.png", "locked"}));
    EXPECT_TRUE(folderEntries(locked).empty());
}

// The write itself, with no check ahead of it, refuses a file it could not
// replace, or a folder it could not take its temporary file out of again,
// before it makes that file, with the reason the rename gives: a new and an
// existing file in an append-only folder, and an immutable file. Nothing is
// left in the folders and the old files are kept; without the attributes the
// same writes are made.
TEST_F(RenderCliTest, WritesThatCannotReplaceTheirFileLeaveNothingBehind) {
    const std::string appendOnly = dir + "/append", immutable = dir + "/immutable.png";
    ASSERT_EQ(mkdir(appendOnly.c_str(), 0755), 0);
    writeBytes(appendOnly + "/old.png", "the previous picture");
    writeBytes(immutable, "the previous picture");
    // The attributes go on after the old files are written, since an immutable file could no
    // longer be filled.
    FileFlag appendFlag(appendOnly, FS_APPEND_FL), immutableFlag(immutable, FS_IMMUTABLE_FL);
    if (!appendFlag.held() || !immutableFlag.held())
        GTEST_SKIP() << "the filesystem of " << dir
                     << " keeps no append-only or immutable attribute, or the process may not set them "
                        "(that takes CAP_LINUX_IMMUTABLE)";
    const std::vector<std::string> outputs{appendOnly + "/old.png", appendOnly + "/new.exr", immutable};
    for (const std::string& out : outputs) {
        try {
            // The image writer is called directly, so the check that the command line makes before
            // a render has no part in this.
            writeImage(out, ramp(4, 2));
            ADD_FAILURE() << out << " was written";
        } catch (const HostError& e) {
            EXPECT_EQ(std::string(e.what()), "cannot write image '" + out + "': Operation not permitted");
        }
    }
    // In an append-only folder a file can be created but not renamed or removed, so a temporary
    // file, once made, would stay. The listing shows that none was made.
    EXPECT_EQ(folderEntries(appendOnly), std::vector<std::string>{"old.png"});
    EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"append", "immutable.png"}));
    EXPECT_EQ(readBytes(appendOnly + "/old.png"), "the previous picture");
    EXPECT_EQ(readBytes(immutable), "the previous picture");

    // Taken off for the writes below, and also because the fixture could not delete the folder
    // otherwise.
    appendFlag.clear();
    immutableFlag.clear();
    for (const std::string& out : outputs) {
        // The same three writes now succeed, which shows that the attributes were the reason for
        // the refusals.
        writeImage(out, ramp(4, 2));
        EXPECT_EQ(readImage(out).width, 4) << out;
    }
    EXPECT_EQ(folderEntries(appendOnly), (std::vector<std::string>{"new.exr", "old.png"}));
}

TEST_F(RenderCliTest, RendersThatDoNotFitInMemoryAreRefused) {
    const std::string in = dir + "/in.png", out = dir + "/out.png";
    writeImage(in, ramp(4, 2));
    // The need: the 4 x 2 input, and the output with the plug-in's buffers,
    // seven frames of 16 bytes a pixel.
    struct Case {
        std::string size;
        long long available;
        std::string error;
    };
    // A 1024 x 1024 frame of 16 bytes a pixel is 16 MiB, and seven of them are 112 MiB. At 8192 x
    // 8192 a frame is 1 GiB and the need 7.0 GiB. The third case has exactly the bytes needed: the
    // seven frames, 4 * 2 * 16 = 128 for the input, the size of its file, and 2 * 16 for the two
    // rows. It must pass, so the limit itself is still enough.
    const std::vector<Case> cases{
        {"1024", 100LL << 20,
         "ofx-render: not enough memory: a 1024 x 1024 render needs about 112 MiB and the machine has 100 "
         "MiB "
         "available\n"},
        {"8192", 3LL << 30,
         "ofx-render: not enough memory: a 8192 x 8192 render needs about 7.0 GiB and the machine has 3.0 "
         "GiB "
         "available\n"},
        // Just enough: reading the input holds its file and libpng's two rows of 4 x 4 bytes.
        {"1024", 7 * (16LL << 20) + 4 * 2 * 16 + static_cast<long long>(readBytes(in).size()) + 2 * 16, ""},
    };
    for (const Case& c : cases) {
        // A copy of the real environment in which only the memory figure is replaced, so the
        // outcome does not depend on the machine.
        RenderEnvironment machine = RenderEnvironment::machine();
        machine.availableMemory = [&c] { return c.available; };
        const CliRun r = run({"render", bundle, "--input", "Source=" + in, "--output", out, "--width", c.size,
                              "--height", c.size},
                             machine);
        EXPECT_EQ(r.status, c.error.empty() ? 0 : 1) << c.size;
        EXPECT_EQ(r.err, c.error);
        // The input alone after a refusal, the input and the output after a render.
        EXPECT_EQ(folderEntries(dir).size(), c.error.empty() ? 2u : 1u) << c.size;
    }
}

TEST_F(RenderCliTest, SlowFramesGetProgressLines) {
    const std::string in = dir + "/in.png", out = dir + "/out.png";
    writeImage(in, ramp(4, 2));
    RenderEnvironment machine = RenderEnvironment::machine();
    // The delay of 300 ms set on the plug-in is far longer than these 10 ms, so at least one
    // progress line has to appear.
    machine.slowFrame = std::chrono::milliseconds(10);
    const CliRun r =
        run({"render", bundle, "--input", "Source=" + in, "--output", out, "--set", "delay=300"}, machine);
    ASSERT_EQ(r.status, 0) << r.err;
    // "still rendering" lines at 10 ms and every 50 ms since, then the frame's line.
    std::istringstream lines(r.out);
    std::vector<std::string> progress;
    for (std::string line; std::getline(lines, line);) progress.push_back(line);
    // At least one line while rendering and the final one. The exact number depends on how the
    // threads are scheduled and is not checked.
    ASSERT_GE(progress.size(), 2u) << r.out;
    EXPECT_EQ(progress.back(), "frame 0 (1/1) -> " + out);
    progress.pop_back();
    // The time is given in whole seconds, so a render of about 300 ms shows 0.
    for (const std::string& line : progress) EXPECT_EQ(line, "frame 0 (1/1): still rendering after 0 s");
}

TEST_F(RenderCliTest, HelpPrintsTheUsage) {
    const CliRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.substr(0, help.out.find('\n')), "usage: ofx-render --help");
    // The option is honoured although the render lacks its output and input; asking for help comes
    // before the check for missing options.
    EXPECT_EQ(run({"render", bundle, "--help"}).out, help.out);
    // The same text follows a usage error.
    const CliRun bad = run({"paint"});
    // The usage goes to the error stream here, after the message, while --help prints it to the
    // output.
    EXPECT_EQ(bad.err, "ofx-render: unknown command 'paint'\n" + help.out);
}

TEST_F(RenderCliTest, FailedWritesKeepTheExistingFile) {
    // A file-size limit makes every write beyond a few bytes fail, as a full
    // disk does; it holds for root too.
    const std::string in = dir + "/in.exr";
    writeImage(in, ramp(16, 8));
    // Kept to put the limit back. Only the soft limit is lowered below; the hard one is untouched,
    // as an ordinary process could not raise it again.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write past the limit raises SIGXFSZ, whose default action ends the process. Ignored, it
    // lets the write fail with an error that the renderer can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (const std::string ext : {"png", "exr"}) {
        const std::string out = dir + "/out." + ext;
        writeBytes(out, "the previous picture");
        rlimit tiny = saved;
        tiny.rlim_cur = 16;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
        const CliRun r = run({"render", bundle, "--input", "Source=" + in, "--output", out});
        // Lifted directly after the run, before the checks, since the limit applies to whatever
        // file this process writes.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ofx-render: cannot write image '" + out + "': File too large\n");
        EXPECT_EQ(readBytes(out), "the previous picture") << ext;
        // The half-written temporary file is gone, and only the input and the old output remain.
        EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"in.exr", "out." + ext})) << ext;
        std::remove(out.c_str());
    }
    std::signal(SIGXFSZ, previousHandler);

    // An output that is an input is refused before anything is written.
    const std::string before = readBytes(in);
    // The second spelling names the same file through a dot, so comparing the two paths as text
    // would not be enough.
    for (const std::string& out : {in, dir + "/./in.exr"}) {
        const CliRun r = run({"render", bundle, "--input", "Source=" + in, "--output", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ofx-render: output '" + out + "' is the same file as input '" + in + "'\n");
    }
    // A later frame of a range is found before the first frame is written.
    const std::string second = dir + "/i2.exr";
    // Frame 2 of i#.exr has the name of this input. Frame 1 has a free name and would be written
    // first if the frames were checked one at a time.
    writeImage(second, ramp(16, 8));
    const CliRun numbered = run(
        {"render", bundle, "--input", "Source=" + second, "--frames", "1-2", "--output", dir + "/i#.exr"});
    EXPECT_EQ(numbered.status, 1);
    EXPECT_EQ(numbered.err,
              "ofx-render: output '" + second + "' is the same file as input '" + second + "'\n");
    EXPECT_EQ(readBytes(in), before);
    // No i1.exr: the clash at frame 2 stopped the run before frame 1.
    EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"i2.exr", "in.exr"}));
}

// The renderer's own program under a file-size limit: the write fails with
// the system's reason and status 1, where the limit's signal would end it
// with a half-written temporary file.
TEST_F(RenderCliTest, WritesPastTheFileSizeLimitFailWithAMessage) {
    const std::string in = dir + "/in.exr";
    writeImage(in, ramp(16, 8));
    for (const std::string ext : {"png", "exr"}) {
        const std::string out = dir + "/out." + ext;
        writeBytes(out, "the previous picture");
        // The limit of 16 bytes is set for the child process only, so this process needs neither
        // to restore it nor to touch its signal handlers.
        const ProgramRun r = runTool({"render", bundle, "--input", "Source=" + in, "--output", out},
                                     ProgramSetup::limited(RLIMIT_FSIZE, 16));
        EXPECT_EQ(r.status, 1) << ext;
        EXPECT_EQ(r.err, "ofx-render: cannot write image '" + out + "': File too large\n");
        EXPECT_EQ(readBytes(out), "the previous picture") << ext;
        EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"in.exr", "out." + ext})) << ext;
        std::remove(out.c_str());
    }
}

// Any name the folder can hold is written, though the temporary file beside
// it would need a longer one; a longer name is refused with the system's
// reason before the render.
TEST_F(RenderCliTest, OutputNamesAsLongAsTheFolderHoldsAreWritten) {
    const std::string in = dir + "/in.png";
    writeImage(in, ramp(4, 2));
    // The limit is asked of the folder itself, as it differs between filesystems.
    const long longest = pathconf(dir.c_str(), _PC_NAME_MAX);
    // Also stops the test when pathconf returns -1, which would make the lengths below
    // meaningless.
    ASSERT_GT(longest, 16);
    // The first length leaves 7 characters of room, less than a temporary name with a longer
    // ending may want; the second leaves none; the third is one too many for the folder.
    for (const long length : {longest - 7, longest, longest + 1}) {
        // Four characters are taken off for the ending, so the whole name has exactly the length
        // wanted.
        const std::string name = std::string(static_cast<size_t>(length) - 4, 'n') + ".png";
        const std::string out = dir + "/" + name;
        const CliRun r = run({"render", bundle, "--input", "Source=" + in, "--output", out});
        if (length > longest) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "ofx-render: cannot write image '" + out + "': File name too long\n");
            // The refusal leaves nothing beside the input.
            EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"in.png"});
            continue;
        }
        ASSERT_EQ(r.status, 0) << length << ": " << r.err;
        EXPECT_EQ(readImage(out).width, 4) << length;
        EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"in.png", name})) << length;
        std::remove(out.c_str());
    }
}

// Chunks the renderer does not use cost no memory, whatever length they
// declare: each file, of a few kilobytes, ends inside a text, compressed
// text, international text or suggested palette chunk that says it is
// almost 2 GiB long, before or after the image data.
TEST_F(RenderCliTest, UnusedPngChunksCostNoMemory) {
    // 48 rows of 65 bytes: a filter byte and 64 grey samples of 8 bits, which fits the 64 x 48
    // header below.
    const std::string rows = std::string(48 * 65, '\0');
    for (const std::string type : {"tEXt", "zTXt", "iTXt", "sPLT"})
        for (const bool afterData : {false, true}) {
            // The third argument is the length the chunk claims, 2147483647 bytes, while just 3500
            // follow. A reader that reserved the claimed length would need 2 GiB.
            const std::string chunk = pngChunk(type, std::string(3500, 'x'), 0x7fffffff);
            const std::string in = dir + "/" + type + (afterData ? "_after.png" : "_before.png");
            writeBytes(in, pngSignatureAndHeader(64, 48, 8, 0, false) +
                               (afterData ? pngChunk("IDAT", deflated(rows)) + chunk : chunk));
            // Run as its own process, so that the peak measured is that of this single read and
            // not of the tests before it.
            const ProgramRun r =
                runTool({"render", bundle, "--input", "Source=" + in, "--output", dir + "/out.png"});
            EXPECT_EQ(r.status, 1) << in;
            EXPECT_EQ(r.err, "ofx-render: cannot read image '" + in + "': the file ends early\n");
            // 256 << 10 KiB is 256 MiB: ample room for the program and its libraries, yet an
            // eighth of what the chunk claims.
            EXPECT_LT(r.peakKib, 256 << 10) << in;
        }
}

TEST_F(RenderCliTest, ValuesOutsideTheRangeAreClampedWithAWarning) {
    const std::string in = dir + "/in.exr", out = dir + "/out.exr";
    writeImage(in, ramp(4, 2));
    // One value lies below its range, one above, and the tint does both. Its components are
    // clamped one by one: 2 becomes 1, 0.5 stays, -1 becomes 0. A clamp is a warning only, so the
    // status is still 0.
    CliRun r = run({"render", bundle, "--input", "Source=" + in, "--output", out, "--set", "gain=-3", "--set",
                    "count=11", "--set", "tint=2,0.5,-1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.err,
        "ofx-render: warning: value '-3' for parameter 'gain' is outside its range [0, 4]; clamped to 0\n"
        "ofx-render: warning: value '11' for parameter 'count' is outside its range [0, 10]; clamped to "
        "10\n"
        "ofx-render: warning: value '2,0.5,-1' for parameter 'tint' is outside its range [(0, 0, 0), (1, "
        "1, 1)]; clamped to (1, 0.5, 0)\n");
    // The ramp is not black at x = 3, so the zero shows that the clamped gain reached the render.
    EXPECT_EQ(readImage(out).pixel(3, 1)[0], 0.0f);  // rendered with gain 0
}

TEST_F(RenderCliTest, DescriptionReplacesInvalidUtf8) {
    CliRun json = run({"describe", bundle, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto params = nlohmann::json::parse(json.out)["parameters"];
    const auto leak =
        std::find_if(params.begin(), params.end(), [](const auto& p) { return p["name"] == "leak"; });
    ASSERT_NE(leak, params.end());
    // The three bytes are U+FFFD, the replacement character, in UTF-8. JSON text has to be valid
    // UTF-8, so the plug-in's raw bytes cannot be passed on as they are.
    EXPECT_EQ((*leak)["hint"], "keeps source images \xEF\xBF\xBD");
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
    // A bundle called NAME.ofx.bundle keeps its binary under Contents, in the folder of the
    // platform, as NAME.ofx. The two bundles are built to this layout, so the loader gets as far
    // as the binary.
    const std::string textBinary = text + "/Contents/Linux-x86-64/text.ofx";
    const std::string libraryBinary = library + "/Contents/Linux-x86-64/library.ofx";
    ASSERT_TRUE(std::filesystem::create_directories(text + "/Contents/Linux-x86-64"));
    ASSERT_TRUE(std::filesystem::create_directories(library + "/Contents/Linux-x86-64"));
    writeBytes(textBinary, "text\n");
    // A library that loads but lacks the plug-in's entry points, to tell that failure apart from a
    // file that cannot be loaded at all.
    ASSERT_TRUE(std::filesystem::copy_file(OFXHOST_NOT_A_PLUGIN, libraryBinary));
    const std::string out = dir + "/out.png";
    // A folder with the name of a picture: it passes the check of the ending and must be refused
    // for what it is.
    ASSERT_TRUE(std::filesystem::create_directories(dir + "/folder.png"));
    // Headers that declare more pixels than are read; neither file holds them.
    writeBytes(dir + "/huge.png", pngFile(30000, 30000, 8, 6, std::string(1, '\0')));
    // One pixel more than the 16384 allowed on a side, though the number of pixels is tiny: the
    // two limits apply separately.
    writeExrRow(dir + "/huge.exr", 16385, {"R"}, Imf::FLOAT, {0});
    // The message lists the channels as A, Z, sorted by name, not in the order given here.
    writeExrPixel(dir + "/depth.exr", {"Z", "A"}, Imf::FLOAT, {0, 0});
    // Files larger than a picture within the limits can be, sparse; the first
    // has no PNG signature and is refused for that.
    for (const auto& file : std::vector<std::pair<std::string, long long>>{
             {"", 3LL << 30}, {"\x89PNG\r\n\x1a\n", 3LL << 30}, {"\x76\x2f\x31\x01", kMaxExrFileBytes + 1}}) {
        // Picks the name by the first bytes. The empty case is tested first, so the second byte is
        // looked at only where there is one; it is P in the PNG signature.
        const std::string path = dir + (file.first.empty()     ? "/zeros.png"
                                        : file.first[1] == 'P' ? "/big.png"
                                                               : "/big.exr");
        writeBytes(path, file.first);
        // Extends the file without writing to it, so gigabytes are declared but next to no disk
        // space is used.
        ASSERT_EQ(truncate(path.c_str(), file.second), 0);
    }
    // A header declaring 16384 x 8192 16-bit RGB over a few bytes of data, and
    // a file whose data ends after half its rows.
    writeBytes(dir + "/lying.png", pngFile(16384, 8192, 16, 2, std::string(1, '\0')));
    // A row is 1 filter byte and 64 * 4 samples, 257 bytes; 32 of the 64 rows are there. Unlike
    // the file above, this one has to be decoded before the shortage shows.
    writeBytes(dir + "/short.png", pngFile(64, 64, 8, 6, std::string(32 * 257, '\0')));
    // An EXR header declaring 16384 x 8192 in 512 ZIP blocks, with no offset
    // table and no blocks.
    writeBytes(dir + "/lying.exr", exrHeader(16384, 8192, Imf::ZIP_COMPRESSION));
    struct Case {
        std::vector<std::string> args;
        int status;
        // Compared as the beginning of the error text and not always a full line: where the rest
        // comes from the system or a library, the entry stops before it. An entry that ends in a
        // line break also fixes the end of that line.
        std::string firstLine;
    };
    // Status 2 stands for a command line that is malformed or incomplete, and 1 for a request that
    // a file or the plug-in turns down. Cases with fail=3 and a bad output ending show again that
    // the output is checked before the render. With fail=4 the change itself fails, and with
    // fail=5 the press does; the plug-in's own message then follows on a second line.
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
        {{"render", bundle, "--input", "Source=" + png, "--output", out, "--press", "nope"},
         1,
         "ofx-render: unknown parameter 'nope'"},
        {{"render", bundle, "--input", "Source=" + png, "--output", out, "--press", "gain"},
         1,
         "ofx-render: parameter 'gain' is not a push button (it is a double)"},
        {{"render", bundle, "--input", "Source=" + png, "--output", out, "--press", ""},
         2,
         "ofx-render: option '--press' expects a parameter name"},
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
         "ofx-render: cannot read image '" + dir + "/none.png': No such file or directory\n"},
        {{"render", bundle, "--input", "Source=" + png + "/in.png", "--output", out},
         1,
         "ofx-render: cannot read image '" + png + "/in.png': Not a directory\n"},
        {{"render", bundle, "--input", "Source=" + dir, "--output", out},
         1,
         "ofx-render: cannot read image '" + dir + "': unsupported format (use .exr or .png)\n"},
        {{"render", bundle, "--input", "Source=" + dir + "/folder.png", "--output", out},
         1,
         "ofx-render: cannot read image '" + dir + "/folder.png': Is a directory\n"},
        {{"render", bundle, "--input", "Source=" + dir + "/huge.png", "--output", out},
         1,
         "ofx-render: cannot read image '" + dir +
             "/huge.png': 30000 x 30000 pixels is more than the renderer reads (at most 16384 on a side and "
             "134217728 pixels)\n"},
        {{"render", bundle, "--input", "Source=" + dir + "/huge.exr", "--output", out},
         1,
         "ofx-render: cannot read image '" + dir +
             "/huge.exr': 16385 x 1 pixels is more than the renderer reads (at most 16384 on a side and "
             "134217728 pixels)\n"},
        {{"render", bundle, "--input", "Source=" + dir + "/zeros.png", "--output", out},
         1,
         "ofx-render: cannot read image '" + dir + "/zeros.png': not a PNG file\n"},
        {{"render", bundle, "--input", "Source=" + dir + "/big.png", "--output", out},
         1,
         "ofx-render: cannot read image '" + dir +
             "/big.png': it is 3221225472 bytes, more than a PNG of the largest picture read needs "
             "(1207959552 "
             "bytes)\n"},
        {{"render", bundle, "--input", "Source=" + dir + "/big.exr", "--output", out},
         1,
         "ofx-render: cannot read image '" + dir +
             "/big.exr': it is 2281701377 bytes, more than an EXR of the largest picture read needs "
             "(2281701376 "
             "bytes)\n"},
        {{"render", bundle, "--input", "Source=" + dir + "/lying.png", "--output", out},
         1,
         "ofx-render: cannot read image '" + dir +
             "/lying.png': its 9 bytes of image data cannot hold the 16384 x 8192 pixels it declares\n"},
        {{"render", bundle, "--input", "Source=" + dir + "/short.png", "--output", out},
         1,
         "ofx-render: cannot read image '" + dir + "/short.png': Not enough image data\n"},
        {{"render", bundle, "--input", "Source=" + dir + "/lying.exr", "--output", out},
         1,
         "ofx-render: cannot read image '" + dir +
             "/lying.exr': the offset table of its 512 blocks needs 4096 bytes, more than the 0 bytes after "
             "its header\n"},
        {{"render", bundle, "--input", "Source=" + dir + "/depth.exr", "--output", out},
         1,
         "ofx-render: cannot read image '" + dir +
             "/depth.exr': it has no R, G and B or Y channels "
             "(channels: A, Z)\n"},
        {{"render", bundle, "--input", "Source=" + png, "--output", dir + "/out.tif", "--set", "fail=3"},
         1,
         "ofx-render: cannot write image '" + dir + "/out.tif': unsupported format (use .exr or .png)\n"},
        {{"render", bundle, "--input", "Source=" + png, "--output", out, "--set", "fail=4"},
         1,
         "ofx-render: setting 'fail' failed: kOfxStatFailed\n"
         "ofx-render: plug-in error: asked to fail on change\n"},
        {{"render", bundle, "--input", "Source=" + png, "--output", out, "--set", "fail=3"},
         1,
         "ofx-render: render failed at frame 0: kOfxStatFailed\n"},
        {{"render", bundle, "--input", "Source=" + png, "--output", out, "--set", "fail=5", "--press",
          "bump"},
         1,
         "ofx-render: pressing 'bump' failed: the plug-in posted an error\n"
         "ofx-render: plug-in error: asked to fail on press\n"},
        {{"render", bundle, "--input", "Output=" + png, "--output", out},
         2,
         "ofx-render: clip 'Output' is the output: it takes no --input\n"},
        {{"render", bundle, "--input", "Source=" + png, "--input", "Source=" + png, "--output", out},
         2,
         "ofx-render: clip 'Source' has two --input options\n"},
        {{"render", bundle, "--context", "transition", "--input", "SourceFrom=" + png, "--output", out},
         2,
         "ofx-render: clip 'SourceTo' needs an input: give --input SourceTo=FILE\n"},
        {{"render", bundle, "--input", "Source=" + dir + "/broken.exr", "--output", out},
         1,
         "ofx-render: cannot read image '" + dir + "/broken.exr': "},
        {{"render", bundle, "--input", "Src=" + png, "--output", out},
         1,
         "ofx-render: unknown clip 'Src' (clips: Source, Output)"},
        {{"render", bundle, "--output", out},
         2,
         "ofx-render: clip 'Source' needs an input: give --input Source=FILE\n"},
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
        {{"render", bundle, "--input", "Source=" + png, "--output", out, "--output", dir + "/other.png"},
         2,
         "ofx-render: option '--output' is given twice\n"},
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
        // Cut to the length of the expected text, so the usage lines after an error of status 2 do
        // not count.
        EXPECT_EQ(r.err.substr(0, c.firstLine.size()), c.firstLine) << r.err;
    }
}

}  // namespace
}  // namespace ofxhost::testing
