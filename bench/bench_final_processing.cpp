// Cost of the final-processing kernel over one 1920 x 1080 float4 frame: the
// blend alone, the audio monitor panel, and the panel with the analysis
// banner. The panel is evaluated per pixel from the record, so its cost should
// stay within a small factor of the blend's.
#include <benchmark/benchmark.h>

#include <cuda_runtime.h>

#include <cstring>
#include <vector>

#include "common/AudioVisualizerData.h"
#include "cuda/final_processing.h"
#include "cudacpu_testing.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * sizeof(float4);

enum Scene { kBlendOnly = 0, kMonitor = 1, kMonitorAndBanner = 2 };

AudioVisualizerData sceneRecord(int scene) {
    AudioVisualizerData m{};
    if (scene == kBlendOnly) return m;
    m.showMonitor = 1;
    m.showDimmedEffect = 1;
    m.stemCount = 8;
    for (int j = 0; j < 8; ++j) {
        m.stemLevels[j] = 0.1f * float(j + 1);
        m.stemColorIndex[j] = j + 1;
        std::memcpy(m.stemLabels[j], "STEM", 4);
    }
    for (int c = 0; c < AudioVisualizerData::kChannels; ++c) m.channelValues[c] = 0.04f * float(c);
    m.selectedSource = 4;
    std::memcpy(m.selectedStemLabel, "DRUMS", 5);
    m.routeCount = m.activeRouteCount = 8;
    for (int r = 0; r < 8; ++r) {
        m.routeChannels[r] = r * 3;
        m.routeStems[r] = r;
        m.routeValues[r] = 0.5f;
    }
    if (scene == kMonitorAndBanner) {
        m.toolRunning = 1;
        m.progressDone = 17;
        m.progressTotal = 42;
    }
    return m;
}

void BM_FinalProcessing(benchmark::State& state) {
    cudacpu::testing::setWorkerThreads(unsigned(state.range(1)));
    const cudaChannelFormatDesc format = cudaCreateChannelDesc<float4>();
    cudaArray_t io = nullptr, source = nullptr;
    cudaMallocArray(&io, &format, kWidth, kHeight, cudaArraySurfaceLoadStore);
    cudaMallocArray(&source, &format, kWidth, kHeight, cudaArraySurfaceLoadStore);
    std::vector<float4> pixels(size_t(kWidth) * kHeight, make_float4(0.25f, 0.5f, 0.75f, 1.0f));
    for (cudaArray_t array : {io, source})
        cudaMemcpy2DToArray(array, 0, 0, pixels.data(), kWidth * sizeof(float4), kWidth * sizeof(float4),
                            kHeight, cudaMemcpyHostToDevice);
    cudaSurfaceObject_t ioSurface = 0, sourceSurface = 0;
    cudaResourceDesc res{};
    res.resType = cudaResourceTypeArray;
    res.res.array.array = io;
    cudaCreateSurfaceObject(&ioSurface, &res);
    res.res.array.array = source;
    cudaCreateSurfaceObject(&sourceSurface, &res);

    SystemParameters params{};
    params.width = kWidth;
    params.height = kHeight;
    params.globalBlend = 0.5f;
    const AudioVisualizerData record = sceneRecord(int(state.range(0)));
    for (auto _ : state) {
        if (launchFinalProcessing(ioSurface, sourceSurface, &params, &record, kWidth, kHeight) !=
                cudaSuccess ||
            cudaStreamSynchronize(nullptr) != cudaSuccess) {
            state.SkipWithError("kernel failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));

    cudaDestroySurfaceObject(sourceSurface);
    cudaDestroySurfaceObject(ioSurface);
    cudaFreeArray(source);
    cudaFreeArray(io);
    cudacpu::testing::setWorkerThreads(0);
}
// Scene (blend only, monitor, monitor and banner) by worker count (0: one per
// hardware thread; 1: the calling thread alone).
BENCHMARK(BM_FinalProcessing)
    ->ArgsProduct({{kBlendOnly, kMonitor, kMonitorAndBanner}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
