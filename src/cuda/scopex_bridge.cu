#include "cuda/scopex_bridge.h"

#include "DeviceLaunch.h"
#include "cuda/scopex.h"
#include "common/Logger.h"

cudaTextureObject_t scopexWorkingImage(const SystemParameters& systemParams, const SourceConnections& sources,
                                       cudaTextureObject_t inputTexture) {
    if (inputTexture != 0) return inputTexture;
    const int n = sources.sourceCount;
    const int g = systemParams.currentPipeline;
    auto source = [&](long long index) -> cudaTextureObject_t {
        return index >= 0 && index < n ? cudaTextureObject_t(sources.sources[index].textureObject) : 0;
    };
    // Indexes are formed in 64 bits: the counters come from a record.
    const long long N = kScopexInputCount;
    if (systemParams.currentProcessExecution >= 1) return source(N + 1 + g);
    if (systemParams.currentPipelineExecution >= 1 && g == 0) return source(N);
    if (g >= 1 && N + g < n) return source(N + g);
    return source(0);
}

KernelLaunchGeometry scopexLaunchGeometry(const SystemParameters& systemParams) {
    if (systemParams.dispatchCount > 0) {
        const unsigned count = unsigned(systemParams.dispatchCount);
        return {dim3((count + 255u) / 256u, 1, 1), dim3(256, 1, 1)};
    }
    const unsigned width = systemParams.width > 0 ? unsigned(systemParams.width) : 0u;
    const unsigned height = systemParams.height > 0 ? unsigned(systemParams.height) : 0u;
    return {dim3((width + 15u) / 16u, (height + 15u) / 16u, 1), dim3(16, 16, 1)};
}

extern "C" cudaError_t call_scopex_kernel_Pass(
    void* stream, const SystemParameters* systemParams, const PipelineParameters* pipelineParams,
    const SourceConnections* sources, const AnimatedParameters* animatedParams,
    const BundledResources* resources, const DeviceBuffers* deviceBuffers, const char* /*kernelName*/,
    cudaTextureObject_t inputTexture, cudaSurfaceObject_t outputSurface) {
    const cudaTextureObject_t workingImage = scopexWorkingImage(*systemParams, *sources, inputTexture);

    Logger* log = Logger::getInstance();
    log->logMessage(
        "[SMART DEBUG] pipelineExec=%d processExec=%d currentPipeline=%d: workingImageTex=%p (numInputs=%d, "
        "sourceCount=%d)",
        systemParams->currentPipelineExecution, systemParams->currentProcessExecution,
        systemParams->currentPipeline, reinterpret_cast<void*>(workingImage), kScopexInputCount,
        sources->sourceCount);
    for (int i = 0; i < sources->sourceCount && i < MAX_SOURCES; ++i)
        log->logMessage("[SMART DEBUG]   sources[%d].textureObject = %p", i,
                        reinterpret_cast<void*>(sources->sources[i].textureObject));

    const KernelLaunchGeometry geometry = scopexLaunchGeometry(*systemParams);
    return va::launchKernel<scopexKernel>(geometry.grid, geometry.block, 0, static_cast<cudaStream_t>(stream),
                                          *systemParams, *pipelineParams, workingImage, *sources,
                                          outputSurface, *animatedParams, *resources, *deviceBuffers);
}
