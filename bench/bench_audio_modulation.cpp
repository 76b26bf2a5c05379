// One render's audio modulation: sixteen routes with auto level, envelope and
// spring on, as a viewer plays (frame after frame, each route's store of
// recent times full, so every render makes room) and as it steps back and
// forth over frames it has played; beside a memcpy of one 1920 x 1080 float4
// frame on one thread. The ratio of the two is the figure to keep low: the
// modulation runs once per render, on the render thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "FrameMemcpy.h"
#include "audio/AudioDataCache.h"
#include "audio/AudioProcessor.h"

namespace {

constexpr size_t kFrameBytes = size_t(1920) * 1080 * 16;
constexpr int kRoutes = 16;
constexpr double kFrameRate = 30;

// A minute at 50 analysis frames per second: one stem, two wandering channels.
AudioDataCache minuteOfAnalysis() {
    std::string frames;
    for (int i = 0; i < 3000; ++i) {
        const double t = i / 50.0;
        frames += (i ? "," : "") + std::string("[") + std::to_string(0.5 + 0.4 * std::sin(3.1 * t)) + "," +
                  std::to_string(0.5 + 0.4 * std::cos(7.3 * t)) + "]";
    }
    AudioDataCache analysis;
    analysis.loadFromDocumentText(
        R"({"format": "korvane_vfx_audio_analysis", "timing": {"analysis_rate": 50},)"
        R"( "channel_order": ["a", "b"], "stems": ["mix"], "frames": {"mix": [)" +
        frames + R"(]}, "beat_times": [1, 2, 3]})");
    return analysis;
}

AudioModulationInputs everyDynamicOn() {
    AudioModulationInputs in;
    in.frameRate = kFrameRate;
    in.slotCount = kRoutes;
    in.targets = {"gain"};
    for (int r = 0; r < kRoutes; ++r) {
        AudioRouteSettings s;
        s.source = 1 + r % 2;
        s.op = kOperatorAdd;
        s.autoLevel = s.envelope = s.spring = true;
        in.routes.push_back(s);
    }
    return in;
}

// range(0): 0 plays on frame after frame, 1 steps back and forth over played frames.
void BM_Modulation(benchmark::State& state) {
    const AudioDataCache analysis = minuteOfAnalysis();
    AudioModulationInputs in = everyDynamicOn();
    AudioRouteHistory routes[kMaxStatefulRoutes];
    std::map<std::string, ParameterValue> values{{"gain", ParameterValue(1.0)}};
    AudioVisualizerData record{};
    // Twenty seconds played first, so that every store is full.
    for (int frame = 0; frame < 600; ++frame) {
        in.renderTime = frame;
        runAudioModulation(analysis, in, values, routes, record);
    }
    const bool backAndForth = state.range(0) == 1;
    long frame = 600;
    for (auto _ : state) {
        in.renderTime = double(backAndForth ? 590 + frame % 2 : frame);
        ++frame;
        runAudioModulation(analysis, in, values, routes, record);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_Modulation)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MemcpyFrame(benchmark::State& state) {
    framebench::runMemcpy(state, kFrameBytes, unsigned(state.range(0)));
}
BENCHMARK(BM_MemcpyFrame)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return framebench::runThenSummarise(argc, argv, [](const framebench::SummaryReporter& reporter) {
        const double copy = reporter.ms(framebench::runName("BM_MemcpyFrame", {1}));
        for (long backAndForth : {0, 1}) {
            const double modulation = reporter.ms(framebench::runName("BM_Modulation", {backAndForth}));
            if (copy > 0 && modulation > 0)
                std::printf("modulation of %d routes %s: %.4f x a frame memcpy\n", kRoutes,
                            backAndForth ? "back and forth" : "playing on", modulation / copy);
        }
    });
}
