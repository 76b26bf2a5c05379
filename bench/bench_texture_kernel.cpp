// Cost of one 1920 x 1080 float4 kernel pass (one linear texture sample and one
// surface write per pixel) against a plain memcpy of the same 33 MB.
#include <benchmark/benchmark.h>

#include <cuda_runtime.h>

#include <cstring>
#include <vector>

#include "CopyTextureKernel.h"
#include "cudacpu_testing.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * sizeof(float4);

void BM_TextureKernel(benchmark::State& state) {
    cudacpu::testing::setWorkerThreads(unsigned(state.range(0)));
    cudaChannelFormatDesc format = cudaCreateChannelDesc<float4>();
    cudaArray_t source = nullptr, target = nullptr;
    cudaMallocArray(&source, &format, kWidth, kHeight, cudaArraySurfaceLoadStore);
    cudaMallocArray(&target, &format, kWidth, kHeight, cudaArraySurfaceLoadStore);
    std::vector<float4> pixels(size_t(kWidth) * kHeight, make_float4(0.25f, 0.5f, 0.75f, 1.0f));
    cudaMemcpy2DToArray(source, 0, 0, pixels.data(), kWidth * sizeof(float4), kWidth * sizeof(float4),
                        kHeight, cudaMemcpyHostToDevice);

    cudaResourceDesc res{};
    res.resType = cudaResourceTypeArray;
    res.res.array.array = source;
    cudaTextureDesc desc{};
    desc.addressMode[0] = desc.addressMode[1] = cudaAddressModeClamp;
    desc.filterMode = cudaFilterModeLinear;
    desc.readMode = cudaReadModeElementType;
    desc.normalizedCoords = 1;
    cudaTextureObject_t tex = 0;
    cudaCreateTextureObject(&tex, &res, &desc, nullptr);
    cudaResourceDesc out{};
    out.resType = cudaResourceTypeArray;
    out.res.array.array = target;
    cudaSurfaceObject_t surf = 0;
    cudaCreateSurfaceObject(&surf, &out);

    for (auto _ : state) {
        if (launchCopyTexture(tex, surf, kWidth, kHeight, 1.0f, nullptr) != cudaSuccess ||
            cudaStreamSynchronize(nullptr) != cudaSuccess) {
            state.SkipWithError("kernel failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));

    cudaDestroySurfaceObject(surf);
    cudaDestroyTextureObject(tex);
    cudaFreeArray(target);
    cudaFreeArray(source);
    cudacpu::testing::setWorkerThreads(0);
}
// 0: one worker per hardware thread; 1: the calling thread alone.
BENCHMARK(BM_TextureKernel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyFrame(benchmark::State& state) {
    std::vector<unsigned char> from(kFrameBytes, 1), to(kFrameBytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kFrameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
