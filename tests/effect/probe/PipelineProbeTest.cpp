// Definitions of the tests' own rendered end to end through the headless
// host and the render: several processes and effect executions, a process
// run a parameter's count of times, a count-dispatched kernel, accumulation
// buffers fed by a process and at the end of the frame with a strobe, over
// frames rendered forwards, from 0 and with a backwards jump, on hosts that
// store rows top-down and bottom-up. The probe kernel (ProbeKernel.h) writes
// what it was fed into every pixel. Then the probe test bundle, built from a
// definition with one EXR resource, reads that resource in its kernel.
// The device runtime runs deferred, so that a missing synchronisation shows.

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "InstanceTestSupport.h"
#include "effect/EmbeddedResources.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/HostImage.h"

namespace instancetest {
namespace {

constexpr int kWidth = 4;
constexpr int kHeight = 3;

// The input at a frame: red = 100 t + x + 10 y, so that every frame and
// every row (bottom-up, as OFX counts them) has its own values.
float stamp(double time, int x, int y) {
    return static_cast<float>(100.0 * time + x + 10 * y);
}

std::shared_ptr<ofxhost::HostImage> inputAt(double time, int width, int height) {
    auto image = std::make_shared<ofxhost::HostImage>(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = image->pixel(x, y);
            p[0] = stamp(time, x, y);
            p[3] = 1.0f;
        }
    return image;
}

// A definition over one input that runs the probe kernel. Its first int
// parameter, "slot", chooses the source the kernel reads into green.
std::string probeDefinition(const std::string& pipeline, const std::string& sections = "",
                            const std::string& parameters = "") {
    return R"(<effect name="Probe" category="Tests" version="1.0" debug_level="info">)"
           R"(<context>filter</context><inputs><source name="Source"/></inputs><parameters>)"
           R"(<parameter name="slot" type="int" default="-1"/>)" +
           parameters + "</parameters>" + sections + pipeline + "</effect>";
}

const char* const kIntervalParameter = R"(<parameter name="interval" type="int" default="1"/>)";

// The source slots of a one-input definition: the input, effectOutput, the
// process outputs, then the accumulation buffers in definition order.
int accumulationSlot(int processes, int buffer) {
    return 2 + processes + buffer;
}

// What one frame's pixels must hold: red = stamp + red offset; green = the
// stamp of frame `greenFrom` + green offset (0 when there is none); blue =
// accumulationValid + 2 x strobeState.
struct Frame {
    double time;
    std::optional<double> greenFrom;
    float greenOffset;
    float blue;
};

struct Case {
    const char* name;
    std::string definition;
    std::vector<std::pair<std::string, double>> parameters;  // int parameters by name
    bool bottomUp;
    float redOffset;
    std::vector<Frame> frames;
    // Alpha at a pixel; 0 everywhere when empty.
    std::function<float(int, int)> alpha = nullptr;
    std::string hostName = "org.example.tests";
    ofxhost::ImageMemory memory = ofxhost::ImageMemory::Host;
    bool cuda = false;  // the host enables CUDA and hands a stream
};

using PipelineProbeTest = DeferredInstanceTest;

void expectFrame(const ofxhost::HostImage& output, const Case& c, const Frame& frame) {
    ASSERT_EQ(output.width, kWidth);
    ASSERT_EQ(output.height, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float want[4] = {
                stamp(frame.time, x, y) + c.redOffset,
                frame.greenFrom ? stamp(*frame.greenFrom, x, y) + frame.greenOffset : 0.0f,
                frame.blue,
                c.alpha ? c.alpha(x, y) : 0.0f,
            };
            for (int channel = 0; channel < 4; ++channel)
                ASSERT_EQ(output.pixel(x, y)[channel], want[channel])
                    << "pixel " << x << "," << y << " channel " << channel;
        }
}

TEST_F(PipelineProbeTest, DefinitionsRenderEndToEnd) {
    const std::string twoProcessesTwice =
        R"(<pipeline executions="2"><process name="a"><cuda file="probe.cu"/></process>)"
        R"(<process name="b"><cuda file="probe.cu"/></process></pipeline>)";
    const std::string repeatedProcess =
        R"(<pipeline><process name="main" executions="param:runs"><cuda file="probe.cu"/></process></pipeline>)";
    const std::string countDispatch =
        R"(<pipeline><process name="main"><cuda file="probe.cu" dispatch="count" buffer="points"/>)"
        R"(<cuda file="probe.cu"/></process></pipeline>)";
    const std::string oneProcess =
        R"(<pipeline><process name="main"><cuda file="probe.cu"/></process></pipeline>)";
    const std::string twoProcesses = R"(<pipeline><process name="first"><cuda file="probe.cu"/></process>)"
                                     R"(<process name="second"><cuda file="probe.cu"/></process></pipeline>)";

    // One end-of-frame buffer.
    const std::string trail =
        probeDefinition(oneProcess, R"(<accumulation_buffers><buffer name="trail"/></accumulation_buffers>)");
    // One buffer fed by the process that writes the host output.
    const std::string echo = probeDefinition(
        oneProcess,
        R"(<accumulation_buffers><buffer name="echo" source_process="main"/></accumulation_buffers>)");
    // One end-of-frame buffer with a strobe interval.
    const std::string strobed = probeDefinition(
        oneProcess,
        R"(<accumulation_buffers><buffer name="trail" strobe_param="interval"/></accumulation_buffers>)",
        kIntervalParameter);
    // A buffer fed by the first of two processes and one at the end of the
    // frame with a strobe interval; the kernel reads the latter.
    const std::string fedAndStrobed =
        probeDefinition(twoProcesses,
                        R"(<accumulation_buffers><buffer name="fed" source_process="first"/>)"
                        R"(<buffer name="trail" strobe_param="interval"/></accumulation_buffers>)",
                        kIntervalParameter);
    const std::vector<std::pair<std::string, double>> fedAndStrobedParameters = {
        {"slot", accumulationSlot(2, 1)}, {"interval", 3}};

    const Case cases[] = {
        // Runs a0 b0, the feedback copy of b into effectOutput, then a1 (on
        // effectOutput) and b1: four runs; b1 reads effectOutput = two runs.
        {"two processes, two effect executions",
         probeDefinition(twoProcessesTwice),
         {{"slot", 1}},
         false,
         4,
         {{1, 1.0, 2, 2}}},
        // Three runs; the last reads its own output of the run before.
        {"process executions from a parameter",
         probeDefinition(repeatedProcess, "", R"(<parameter name="runs" type="int" default="1"/>)"),
         {{"slot", 2}, {"runs", 3}},
         false,
         3,
         {{1, 1.0, 2, 2}}},
        // The count pass writes 300 + i into element i and every pixel; the
        // image pass reads element y x width + x into alpha.
        {"count-dispatched kernel",
         probeDefinition(countDispatch,
                         R"(<device_buffers><buffer name="points" type="float" count="param:points"/>)"
                         R"(</device_buffers>)",
                         R"(<parameter name="points" type="int" default="1"/>)"),
         {{"points", 300}},
         false,
         2,
         {{1, std::nullopt, 0, 2}},
         [](int x, int y) { return 300.0f + x + kWidth * y; }},
        // The end-of-frame copy: frame 2 reads frame 1's output as valid
        // history, whichever way the host stores rows.
        {"end-of-frame buffer, top-down",
         trail,
         {{"slot", accumulationSlot(1, 0)}},
         false,
         1,
         {{1, std::nullopt, 0, 2}, {2, 1.0, 1, 3}}},
        {"end-of-frame buffer, bottom-up",
         trail,
         {{"slot", accumulationSlot(1, 0)}},
         true,
         1,
         {{1, std::nullopt, 0, 2}, {2, 1.0, 1, 3}}},
        {"end-of-frame buffer, bottom-up device memory",
         trail,
         {{"slot", accumulationSlot(1, 0)}},
         true,
         1,
         {{1, std::nullopt, 0, 2}, {2, 1.0, 1, 3}},
         {},
         "org.example.tests",
         ofxhost::ImageMemory::Device},
        // The copy after the process that wrote the host output.
        {"buffer fed by the last process, bottom-up",
         echo,
         {{"slot", accumulationSlot(1, 0)}},
         true,
         1,
         {{1, std::nullopt, 0, 2}, {2, 1.0, 1, 3}}},
        // Interval 3 from frame 10: the first frame copies; 11 and 13 skip
        // (strobe state 0), 12 copies.
        {"strobe interval",
         strobed,
         {{"slot", accumulationSlot(1, 0)}, {"interval", 3}},
         false,
         1,
         {{10, std::nullopt, 0, 2}, {11, 10.0, 1, 1}, {12, 10.0, 1, 3}, {13, 12.0, 1, 1}}},
        // The first frame copies into every buffer whatever the strobe, and
        // shows no valid history to any run of that frame.
        {"fed and strobed buffers forwards",
         fedAndStrobed,
         fedAndStrobedParameters,
         false,
         2,
         {{10, std::nullopt, 0, 2}, {11, 10.0, 2, 3}, {12, 10.0, 2, 3}, {13, 12.0, 2, 3}},
         {},
         "DaVinciResolve",
         ofxhost::ImageMemory::Device,
         true},
        {"fed and strobed buffers forwards, bottom-up",
         fedAndStrobed,
         fedAndStrobedParameters,
         true,
         2,
         {{10, std::nullopt, 0, 2}, {11, 10.0, 2, 3}, {12, 10.0, 2, 3}, {13, 12.0, 2, 3}}},
        // Frame 0 never shows valid history, and copies.
        {"fed and strobed buffers from 0",
         fedAndStrobed,
         fedAndStrobedParameters,
         false,
         2,
         {{0, std::nullopt, 0, 2}, {1, 0.0, 2, 3}, {2, 0.0, 2, 3}, {3, 0.0, 2, 3}}},
        // A backwards jump shows the kernels invalid history (frame 30's,
        // still in the buffer) and copies the new frame whatever the strobe.
        {"fed and strobed buffers with a backwards jump",
         fedAndStrobed,
         fedAndStrobedParameters,
         false,
         2,
         {{30, std::nullopt, 0, 2}, {10, 30.0, 2, 2}, {11, 10.0, 2, 3}}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ofxhost::HostConfig config;
        config.negativeRowBytes = c.bottomUp;
        config.imageMemory = c.memory;
        config.cudaEnabled = c.cuda;
        config.createCudaStream = c.cuda;
        startHost(c.hostName, config);
        std::vector<HostParam> hostParams;
        for (const auto& parameter : c.parameters)
            hostParams.push_back({kOfxParamTypeInteger, parameter.first});
        if (c.parameters.empty() || c.parameters.front().first != "slot")
            hostParams.push_back({kOfxParamTypeInteger, "slot"});
        createEffect(c.definition, kOfxImageEffectContextFilter, {"Source", "Output"}, hostParams);
        hostParam("slot").setValue({-1});
        for (const auto& parameter : c.parameters) hostParam(parameter.first).setValue({parameter.second});
        instance->setOutputSize(kWidth, kHeight);

        for (const Frame& frame : c.frames) {
            SCOPED_TRACE("frame " + std::to_string(frame.time));
            instance->setInput("Source", inputAt(frame.time, kWidth, kHeight));
            ofxhost::HostImage output;
            ASSERT_EQ(instance->render(frame.time, &output), kOfxStatOK) << newLog();
            expectFrame(output, c, frame);
        }
        destroyEffect();
    }
}

// The shipped definition names no resource: its module's table is empty.
TEST(ShippedResourceTableTest, IsEmpty) {
    EXPECT_EQ(EMBEDDED_RESOURCE_COUNT, 0u);
    EXPECT_EQ(findEmbeddedResource("probe_ramp"), nullptr);
    EXPECT_EQ(findEmbeddedResource(""), nullptr);
    EXPECT_EQ(findEmbeddedResource(nullptr), nullptr);
}

// Loaded once and never unloaded, as hosts keep plug-ins.
ofxhost::Bundle& probeBundle() {
    static ofxhost::Bundle* bundle = new ofxhost::Bundle(VA_PROBE_BUNDLE_PATH);
    return *bundle;
}

// The probe test bundle carries the EXR its definition names (a ramp whose
// red is 0.25, 0.5, 0.75, 1 over four texels, sampled nearest): the kernel
// reads it into alpha at every pixel, on either row order.
TEST(ProbeBundleTest, KernelReadsTheBundledResource) {
    ofxhost::Bundle& bundle = probeBundle();
    ASSERT_EQ(bundle.pluginCount(), 1);
    for (const bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
        ofxhost::HostConfig config;
        config.negativeRowBytes = bottomUp;
        ofxhost::Host host(config);
        ofxhost::EffectPlugin plugin(host, bundle.plugin(0), VA_PROBE_BUNDLE_PATH);
        std::unique_ptr<ofxhost::EffectInstance> probe = plugin.createInstance(kOfxImageEffectContextFilter);
        probe->setInput("Source", inputAt(1.0, kWidth, 2));
        probe->setOutputSize(kWidth, 2);
        ofxhost::HostImage output;
        ASSERT_EQ(probe->render(1.0, &output), kOfxStatOK);
        ASSERT_EQ(output.width, kWidth);
        ASSERT_EQ(output.height, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const float* p = output.pixel(x, y);
                EXPECT_EQ(p[0], stamp(1.0, x, y) + 1.0f) << x << "," << y;
                EXPECT_EQ(p[1], 0.0f) << x << "," << y;
                EXPECT_EQ(p[2], 2.0f) << x << "," << y;
                EXPECT_EQ(p[3], 0.25f * (x + 1)) << x << "," << y;
            }
        EXPECT_EQ(probe->destroy(), kOfxStatOK);
    }
}

}  // namespace
}  // namespace instancetest
