#include "PipelineTestKernels.h"

#include "DeviceLaunch.h"

namespace {

__global__ void countPassKernel(cudaTextureObject_t previous, cudaSurfaceObject_t output, int width,
                                int height, int passIndex) {
    const int x = int(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = int(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= width || y >= height) return;
    float before = 0.0f;
    if (previous != 0) {
        // The centre of the texel: linear filtering returns it exactly.
        before =
            tex2D<float4>(previous, (float(x) + 0.5f) / float(width), (float(y) + 0.5f) / float(height)).x;
    }
    surf2Dwrite(make_float4(before + 1.0f, float(passIndex), float(x + 10 * y), 1.0f), output,
                x * int(sizeof(float4)), y);
}

cudaError_t countPass(void* stream, const SystemParameters* system, const PipelineParameters*,
                      const SourceConnections*, const AnimatedParameters*, const BundledResources*,
                      const DeviceBuffers*, const char*, cudaTextureObject_t inputTexture,
                      cudaSurfaceObject_t outputSurface) {
    recordedPasses().push_back({*system, inputTexture, outputSurface});
    const dim3 block(16, 16, 1);
    const dim3 grid((unsigned(system->width) + 15u) / 16u, (unsigned(system->height) + 15u) / 16u, 1);
    return va::launchKernel<countPassKernel>(grid, block, 0, static_cast<cudaStream_t>(stream), inputTexture,
                                             outputSurface, system->width, system->height, system->passIndex);
}

}  // namespace

std::vector<RecordedPass>& recordedPasses() {
    static std::vector<RecordedPass> passes;
    return passes;
}

KernelPassFunction testKernelLookup(const std::string& kernelFile) {
    return kernelFile == "count.cu" ? countPass : nullptr;
}
