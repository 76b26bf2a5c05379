#include "ProbeKernel.h"

#include "DeviceLaunch.h"

namespace {

constexpr int kProbeInputCount = 1;

__device__ __forceinline__ float redAt(cudaTextureObject_t texture, float u, float v) {
    return texture != 0 ? tex2D<float4>(texture, u, v).x : 0.0f;
}

__global__ void probeKernel(va::KernelArg<SystemParameters> system,
                            va::KernelArg<PipelineParameters> /*pipeline*/, cudaTextureObject_t working,
                            va::KernelArg<SourceConnections> sources, cudaSurfaceObject_t output,
                            va::KernelArg<AnimatedParameters> params,
                            va::KernelArg<BundledResources> resources, va::KernelArg<DeviceBuffers> buffers) {
    const bool floatBuffer = buffers.count > 0 && buffers.buffers[0].elementSize == 4;
    float* buffer = floatBuffer ? static_cast<float*>(buffers.buffers[0].data) : nullptr;
    const long long elements = floatBuffer ? buffers.buffers[0].elementCount : 0;
    const long long pixels = static_cast<long long>(system.width) * system.height;

    const bool countDispatch = system.dispatchCount > 0;
    int x = 0;
    int y = 0;
    if (countDispatch) {
        const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
        if (i >= system.dispatchCount) return;
        if (i < elements) buffer[i] = float(system.dispatchCount + i);
        if (i >= pixels) return;
        x = int(i % system.width);
        y = int(i / system.width);
    } else {
        x = int(blockIdx.x * blockDim.x + threadIdx.x);
        y = int(blockIdx.y * blockDim.y + threadIdx.y);
        if (x >= system.width || y >= system.height) return;
    }
    const float u = (float(x) + 0.5f) / float(system.width);
    const float v = (float(y) + 0.5f) / float(system.height);

    float a = 0.0f;
    if (countDispatch) {
        a = float(system.dispatchCount);
    } else if (buffer) {
        const long long index = static_cast<long long>(y) * system.width + x;
        a = index < elements ? buffer[index] : -1.0f;
    } else if (resources.count > 0) {
        a = redAt(resources.resources[0].textureObject, u, v);
    }
    const float r = redAt(working, u, v) + 1.0f;
    float g = 0.0f;
    if (params.intCount > 0) {
        const int slot = params.intParams[0];
        if (slot >= 0 && slot < sources.sourceCount && slot < MAX_SOURCES)
            g = redAt(sources.sources[slot].textureObject, u, v);
    }
    const float b = float(system.accumulationValid) + 2.0f * float(system.strobeState);
    surf2Dwrite(make_float4(r, g, b, a), output, x * int(sizeof(float4)), y);
}

cudaTextureObject_t probeWorkingImage(const SystemParameters& system, const SourceConnections& sources,
                                      cudaTextureObject_t inputTexture) {
    if (inputTexture != 0) return inputTexture;
    const long long n = sources.sourceCount;
    const long long g = system.currentPipeline;
    auto source = [&](long long index) -> cudaTextureObject_t {
        return index >= 0 && index < n && index < MAX_SOURCES ? sources.sources[index].textureObject : 0;
    };
    const long long inputs = kProbeInputCount;
    if (system.currentProcessExecution >= 1) return source(inputs + 1 + g);
    if (system.currentPipelineExecution >= 1 && g == 0) return source(inputs);
    if (g >= 1 && inputs + g < n) return source(inputs + g);
    return source(0);
}

}  // namespace

extern "C" cudaError_t call_probe_kernel_Pass(
    void* stream, const SystemParameters* systemParams, const PipelineParameters* pipelineParams,
    const SourceConnections* sources, const AnimatedParameters* animatedParams,
    const BundledResources* resources, const DeviceBuffers* deviceBuffers, const char* /*kernelName*/,
    cudaTextureObject_t inputTexture, cudaSurfaceObject_t outputSurface) {
    dim3 grid;
    dim3 block;
    if (systemParams->dispatchCount > 0) {
        block = dim3(256, 1, 1);
        grid = dim3((unsigned(systemParams->dispatchCount) + 255u) / 256u, 1, 1);
    } else {
        block = dim3(16, 16, 1);
        grid = dim3((unsigned(systemParams->width) + 15u) / 16u, (unsigned(systemParams->height) + 15u) / 16u,
                    1);
    }
    return va::launchKernel<probeKernel>(grid, block, 0, static_cast<cudaStream_t>(stream), *systemParams,
                                         *pipelineParams,
                                         probeWorkingImage(*systemParams, *sources, inputTexture), *sources,
                                         outputSurface, *animatedParams, *resources, *deviceBuffers);
}
