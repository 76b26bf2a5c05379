// The render action's checks, the render through the kernel pipeline, and
// destruction, on the shipped effect as every host profile creates it.

#include <sstream>

#include "InstanceTestSupport.h"
#include "ofxhost/HostImage.h"
#include "ofxhost/ImageIO.h"
#include "ofxhost/RenderCli.h"
#ifdef VA_HAVE_CUDACPU_TESTING
#include "cudacpu_testing.h"
#endif

namespace instancetest {
namespace {

// A picture whose every channel of every pixel differs.
std::shared_ptr<ofxhost::HostImage> gradient(int width, int height) {
    // Red and alpha follow the column, green the row and blue their sum, so a shifted, flipped or
    // transposed picture gives other numbers: pixel (2, 1) is 0.2, 0.01, 0.503, 0.9. Alpha is 1
    // only in column 0, which lets a test tell an alpha forced to 1 from one copied from the
    // input.
    auto image = std::make_shared<ofxhost::HostImage>(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = image->pixel(x, y);
            p[0] = 0.1f * x;
            p[1] = 0.01f * y;
            p[2] = 0.5f + 0.001f * (x + y);
            p[3] = 1.0f - 0.05f * x;
        }
    return image;
}

// Meant to be compared before and after an instance's life. Without the CUDA CPU test support both
// readings are 0, so the comparison then holds trivially.
size_t liveDeviceObjects() {
#ifdef VA_HAVE_CUDACPU_TESTING
    return cudacpu::testing::liveObjectsTotal();
#else
    return 0;
#endif
}

using RenderTest = InstanceTest;

TEST_F(RenderTest, WrongOutputFormatIsRefusedBeforeAnyImage) {
    // Each row departs from float RGBA in one property only: the first three in depth, the last
    // two in components. A check that looked at just one of the two would let some rows through.
    const struct {
        const char* depth;
        const char* components;
    } cases[] = {
        {kOfxBitDepthByte, kOfxImageComponentRGBA},   {kOfxBitDepthShort, kOfxImageComponentRGBA},
        {kOfxBitDepthHalf, kOfxImageComponentRGBA},   {kOfxBitDepthFloat, kOfxImageComponentRGB},
        {kOfxBitDepthFloat, kOfxImageComponentAlpha},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.depth) + " " + c.components);
        createEffect(definitionText(R"(<source name="Source"/>)", ""), kOfxImageEffectContextFilter,
                     {"Source", "Output"}, {});
        instance->setInput("Source", gradient(4, 3));
        instance->setOutputSize(4, 3);
        // The format is set on the host's side of the clip once the instance exists, so the
        // mismatch is there for the render action to find, not for creation.
        instance->clip("Output")->properties().setString(kOfxImageEffectPropPixelDepth, c.depth);
        instance->clip("Output")->properties().setString(kOfxImageEffectPropComponents, c.components);
        // The result is dropped on purpose: reading the log here leaves only the render's own
        // lines for the check below.
        newLog();
        EXPECT_EQ(instance->render(0.0), kOfxStatErrUnsupported);
        EXPECT_TRUE(contains(newLog(), "[ERROR] Unsupported pixel format\n"));
        EXPECT_EQ(instance->unreleasedImages(), 0);
    }
}

TEST_F(RenderTest, MissingImageFailsTheRender) {
    const struct {
        const char* failingClip;  // the host fails to give this clip's image
        bool connectSource;
        const char* logged;
    } cases[] = {
        {"Output", true, "[ERROR] ERROR in setupAndProcess: Failed to fetch output image\n"},
        {"Source", true, "[ERROR] ERROR in setupAndProcess: Failed to fetch input image: Source\n"},
        {"", false, "[ERROR] ERROR in setupAndProcess: Failed to fetch input image: Source\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failingClip);
        ofxhost::HostConfig config;
        // An empty name means that no clip is made to fail. That row gets its missing image from
        // the unconnected Source instead, and must log the same message as a connected clip whose
        // fetch fails.
        if (*c.failingClip) config.failingClips.insert(c.failingClip);
        // The host takes its configuration at the start, so each case starts one anew before it
        // creates the effect.
        startHost("org.example.tests", config);
        createEffect(definitionText(R"(<source name="Source"/>)", ""), kOfxImageEffectContextFilter,
                     {"Source", "Output"}, {});
        if (c.connectSource) instance->setInput("Source", gradient(4, 3));
        instance->setOutputSize(4, 3);
        EXPECT_EQ(instance->render(2.0), kOfxStatFailed);
        const std::string log = newLog();
        EXPECT_TRUE(contains(log, c.logged)) << log;
        // The error path has to give back whatever it had fetched by then, for example an output
        // image already held when the source fails.
        EXPECT_EQ(instance->unreleasedImages(), 0);
    }
}

// The first transition clip with an image is the kernel's first source: the
// default mode shows its colour with alpha 1. A transition clip that is not
// connected or gives no image fails nothing.
TEST_F(RenderTest, TransitionRendersTheFirstClipWithAnImage) {
    const struct {
        const char* name;
        bool connectFrom;
        bool fromFails;  // the host fails to give SourceFrom's image
        bool fromShown;
    } cases[] = {
        {"connected", true, false, true},
        {"not connected", false, false, false},
        {"no image", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ofxhost::HostConfig config;
        // The clip stays connected in this case but yields no image, which the effect must treat
        // like an unconnected one and move on to SourceTo.
        if (c.fromFails) config.failingClips.insert("SourceFrom");
        startHost("org.example.tests", config);
        createEffect(definitionText(R"(<source name="Source"/>)",
                                    R"(<parameter name="mode" type="int" default="0"/>)", "", "transition"),
                     kOfxImageEffectContextTransition, {"SourceFrom", "SourceTo", "Output"},
                     {{kOfxParamTypeDouble, "Transition"}, {kOfxParamTypeInteger, "mode"}});
        const auto from = gradient(3, 2);
        auto to = gradient(3, 2);
        // Halving makes the two clips distinguishable at every pixel: blue starts at 0.5 in one
        // and 0.25 in the other, even at (0, 0), where red and green are 0 in both.
        for (float& value : to->pixels) value *= 0.5f;
        if (c.connectFrom) instance->setInput("SourceFrom", from);
        instance->setInput("SourceTo", to);
        instance->setOutputSize(3, 2);
        ofxhost::HostImage output;
        // This is an assertion because the loop below reads the output's pixels, which a failed
        // render need not have filled.
        ASSERT_EQ(instance->render(0.0, &output), kOfxStatOK);
        const ofxhost::HostImage& shown = c.fromShown ? *from : *to;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int channel = 0; channel < 4; ++channel)
                    EXPECT_FLOAT_EQ(output.pixel(x, y)[channel],
                                    channel == 3 ? 1.0f : shown.pixel(x, y)[channel])
                        << x << "," << y << "," << channel;
        const std::string log = newLog();
        // Success alone is not enough: skipping SourceFrom must not be logged as a failed render
        // either.
        EXPECT_FALSE(contains(log, "ERROR in setupAndProcess")) << log;
        EXPECT_EQ(instance->unreleasedImages(), 0);
    }
}

// The aux routing selector is read at the render time, as every parameter a
// render reads: keyed to feed the second aux input at frame 8, it does so at
// frame 8 with the host's time line elsewhere (a background render).
TEST_F(RenderTest, AuxSelectorIsReadAtTheRenderTime) {
    startHost("DaVinciResolve");
    createEffect(definitionText(R"(<source name="Source"/><source name="Aux1" optional="true"/>)"
                                R"(<source name="Aux2" optional="true"/>)",
                                ""),
                 kOfxImageEffectContextGeneral, {"Source", "Aux1", "Aux2", "Output"},
                 {{kOfxParamTypeChoice, "_aux_input2_feeds"}});
    instance->setInput("Source", gradient(4, 3));
    instance->setInput("Aux1", gradient(4, 3));
    instance->setOutputSize(4, 3);
    // The selector's value is the index of the source that the second input feeds: 1 is Aux1 and 2
    // is Aux2. The two keys differ so that the log tells which time was read.
    hostParam("_aux_input2_feeds").setValueAtTime(0, {1.0});
    hostParam("_aux_input2_feeds").setValueAtTime(8, {2.0});
    // With the time line at 0, a read at the current time would get 1 and leave the routing on
    // Aux1. Only a read at the render's time, 8, gets 2 and produces both lines expected below.
    instance->setTime(0);
    newLog();
    ASSERT_EQ(instance->render(8.0), kOfxStatOK);
    const std::string log = newLog();
    EXPECT_TRUE(contains(log, "[DEBUG] Aux routing: 'Aux1' (index 1) off (Input 2 feeds source 2)\n")) << log;
    EXPECT_TRUE(
        contains(log, "[DEBUG] Aux routing: 'Aux2' (index 2) rebound from extra input (Input 2 feeds it)\n"))
        << log;
}

// The shipped effect on every host profile: created, queried, rendered (the
// default mode shows "Source" with alpha 1) and destroyed, with nothing left
// over.
TEST_F(RenderTest, ShippedEffectOnEveryHostProfile) {
    for (const std::string& hostName : hostProfiles()) {
        for (ofxhost::ImageMemory memory : {ofxhost::ImageMemory::Host, ofxhost::ImageMemory::Device}) {
            ofxhost::HostConfig config;
            config.imageMemory = memory;
            // Padding makes a row longer than its pixels: five pixels of four floats take 80
            // bytes, and 32 more follow. Code that steps by width instead of the image's row bytes
            // would go wrong from the second row on.
            config.rowPaddingBytes = 32;
            // The images start away from the origin, at a negative y, so pixel addresses have to
            // be worked out from the bounds. Both clips share the offset, so an output pixel still
            // matches the input pixel at the same place.
            config.clipOffsets["Output"] = OfxPointI{3, -2};
            config.clipOffsets["Source"] = OfxPointI{3, -2};
            startHost(hostName, config);
            for (const char* context : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}) {
                SCOPED_TRACE(hostName + (memory == ofxhost::ImageMemory::Device ? " device " : " host ") +
                             context);
                // Taken before the instance exists and compared after the inner block has ended,
                // so objects that outlive a single instance do not count as leaks.
                const size_t liveBefore = liveDeviceObjects();
                {
                    std::unique_ptr<ofxhost::EffectInstance> shipped = plugin->createInstance(context);
                    const auto input = gradient(5, 4);
                    shipped->setInput("Source", input);
                    shipped->setOutputSize(5, 4);
                    // A host may pass the input through unrendered when an effect reports
                    // identity. Here that would lose the alpha of 1 that the render writes.
                    EXPECT_FALSE(shipped->isIdentity(0.0).identity);
                    ofxhost::HostImage output;
                    ASSERT_EQ(shipped->render(0.0, &output), kOfxStatOK);
                    ASSERT_EQ(output.width, 5);
                    ASSERT_EQ(output.height, 4);
                    for (int y = 0; y < 4; ++y)
                        for (int x = 0; x < 5; ++x)
                            for (int c = 0; c < 4; ++c)
                                EXPECT_FLOAT_EQ(output.pixel(x, y)[c], c == 3 ? 1.0f : input->pixel(x, y)[c]);
                    ofxhost::PropertySet preferences(host.get(), "clip preferences");
                    EXPECT_EQ(shipped->getClipPreferences(preferences), kOfxStatOK);
                    // Frame varying tells the host that the output can change with time even if
                    // the inputs do not, so it must not reuse one frame for another.
                    EXPECT_EQ(preferences.getInt(kOfxImageEffectFrameVarying), 1);
                    EXPECT_EQ(shipped->unreleasedImages(), 0);
                    // Destroyed by hand, before the pointer goes out of scope, so that the
                    // action's status can be checked.
                    EXPECT_EQ(shipped->destroy(), kOfxStatOK);
                }
                EXPECT_EQ(liveDeviceObjects(), liveBefore);
                const std::string log = newLog();
                EXPECT_FALSE(contains(log, "ERROR in setupAndProcess")) << log;
            }
        }
    }
}

// A GPU host hands the CPU build device pointers and a stream of its GPU,
// which the CPU device runtime does not own and cannot read: the render
// refuses before it touches an image.
TEST_F(RenderTest, CpuBuildRefusesTheCudaRenderOfARealGpuHost) {
    // Only the address is used, as a stream handle that is not null.
    int gpuStream = 0;  // stands for a stream handle of the GPU's runtime
    ofxhost::HostConfig config;
    config.sharesDeviceRuntime = false;
    config.supportsCudaRender = true;
    config.supportsCudaStream = true;
    config.cudaEnabled = true;
    config.cudaStream = &gpuStream;
    config.imageMemory = ofxhost::ImageMemory::ForeignDevice;
    startHost("DaVinciResolve", config);
    std::unique_ptr<ofxhost::EffectInstance> shipped = plugin->createInstance(kOfxImageEffectContextFilter);
    shipped->setInput("Source", gradient(161, 9));
    shipped->setOutputSize(161, 9);
    newLog();
    EXPECT_EQ(shipped->render(0.0), kOfxStatErrUnsupported);
    EXPECT_EQ(shipped->unreleasedImages(), 0);
    const std::string log = newLog();
    EXPECT_TRUE(contains(log,
                         "[ERROR] CUDA render refused: this build renders on the CPU from host memory "
                         "and cannot use the host's CUDA images or stream\n"))
        << log;
    // Failures past the format and device checks carry this name in their message, so its absence
    // shows that the refusal came earlier.
    EXPECT_FALSE(contains(log, "setupAndProcess")) << log;
}

#ifdef VA_HAVE_CUDACPU_TESTING
// Without a usable CUDA device every render fails; the first render that
// fails for that reason says what the machine lacks, once. A render that
// fails for another reason does not.
TEST_F(RenderTest, FirstRenderWithoutADeviceNamesTheCause) {
    ofxhost::HostConfig config;
    config.failingClips.insert("Source");
    startHost("DaVinciResolve", config);
    std::unique_ptr<ofxhost::EffectInstance> shipped = plugin->createInstance(kOfxImageEffectContextFilter);
    shipped->setInput("Source", gradient(4, 3));
    shipped->setOutputSize(4, 3);
    const std::string cause =
        "[ERROR] No usable CUDA device or driver (no CUDA-capable device is detected): every render fails "
        "until this machine has a CUDA-capable GPU and a driver recent enough for this plug-in\n";
    // The device works here and only the source is missing, so this failure must neither log the
    // cause nor use up its single report.
    EXPECT_EQ(shipped->render(0.0), kOfxStatFailed);
    EXPECT_FALSE(contains(newLog(), "No usable CUDA device")) << newLog();

    // The same instance goes on with the clip repaired, which leaves the missing device as the
    // only reason for the next two failures.
    host->config().failingClips.clear();
    cudacpu::testing::setNoDevice(true);
    EXPECT_EQ(shipped->render(0.0), kOfxStatFailed);
    EXPECT_EQ(shipped->render(1.0), kOfxStatFailed);
    // The switch is turned back before the log is checked. The renders above use EXPECT, which
    // does not leave the test early, so a mismatch there cannot skip this line.
    cudacpu::testing::setNoDevice(false);
    const std::string log = newLog();
    // Both renders log their failure, but the explanation comes with one of them only.
    EXPECT_EQ(countOf(log, "ERROR in setupAndProcess: "), 2) << log;
    EXPECT_EQ(countOf(log, cause), 1) << log;
}
#endif

TEST_F(RenderTest, RendererWritesTheRenderToPng) {
    TempFolder folder;
    ofxhost::HostImage input(6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            float* p = input.pixel(x, y);
            // Fifths and thirds fall on whole steps of an 8-bit or 16-bit channel: 0.2 is 51 of
            // 255 and 1/3 is 85.
            p[0] = x / 5.0f;
            p[1] = y / 3.0f;
            p[2] = 0.2f;
            // The default mode writes alpha 1, so any other input alpha would make the output
            // differ from the input.
            p[3] = 1.0f;
        }
    const std::string inPath = folder.file("in.png");
    const std::string outPath = folder.file("out.png");
    ofxhost::writeImage(inPath, input);

    std::ostringstream out, err;
    // The command line runs inside the test process, with its two output streams captured so that
    // its error text can be shown on failure.
    const int status = ofxhost::runRenderCli(
        {"render", VA_BUNDLE_PATH, "--input", "Source=" + inPath, "--output", outPath}, out, err);
    ASSERT_EQ(status, 0) << err.str();
    const ofxhost::HostImage written = ofxhost::readImage(outPath);
    // The expected picture is read back from the input file rather than taken from memory. Both
    // sides have then gone through the same PNG conversion, and the pixels can be compared
    // exactly.
    const ofxhost::HostImage expected = ofxhost::readImage(inPath);
    EXPECT_EQ(written.width, 6);
    EXPECT_EQ(written.height, 4);
    EXPECT_EQ(written.pixels, expected.pixels);
}

}  // namespace
}  // namespace instancetest
