/*
 * Takes a kernel pass from its name to finished GPU work: the lookup turns the file name into a
 * function, that function receives pointers to the caller's records, and the stream is then waited
 * on before success is reported. Texture and surface arrive as void pointers and are turned back
 * into integer CUDA handles, so null becomes handle 0. Launch and execution errors are folded into
 * one bool, and exceptions raised on the way end as log lines. The single-pass entry points reach
 * no kernel.
 */
#include "effect/KernelWrappers.h"

#include <cuda_runtime.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

#include "common/Logger.h"
#include "effect/KernelRegistry.h"

namespace {

// The steady clock is immune to wall-clock changes; the cast truncates, so 1.9 μs is logged as 1.
long long microsecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

bool RunGenericCudaKernelPass(void* stream, const SystemParameters& systemParams,
                              const PipelineParameters& pipelineParams, const SourceConnections& sources,
                              const AnimatedParameters& animatedParams, const BundledResources& resources,
                              const DeviceBuffers& deviceBuffers, const XMLEffectDefinition& definition,
                              const char* kernelFile, void* inputTexture, void* outputSurface,
                              KernelPassLookup lookup) {
    Logger* log = Logger::getInstance();
    // A null name becomes an empty one, since both the %s below and the conversion to std::string
    // for the lookup need a valid pointer.
    const char* file = kernelFile ? kernelFile : "";
    try {
        log->logMessage("Calling CUDA kernel: %s (pass %d/%d, %d sources)", file, systemParams.passIndex,
                        systemParams.totalPasses, sources.sourceCount);

        auto start = std::chrono::steady_clock::now();
        // A null lookup is treated like a kernel that was not found.
        const KernelPassFunction passFunction = lookup ? lookup(file) : nullptr;
        log->logMessage("[TIMING] Kernel lookup: %lld μs", microsecondsSince(start));
        if (!passFunction) {
            log->logMessage(LOG_ERROR, "No multi-pass kernel function found for kernel: %s (effect: %s)",
                            file, definition.getName().c_str());
            // Leaves before this function makes any CUDA call, so the surface is untouched.
            return false;
        }

        log->logMessage("Executing kernel pass: kernel=%s, execution=%d/%d, pass=%d/%d", file,
                        systemParams.kernelExecution, systemParams.kernelExecutions, systemParams.passIndex,
                        systemParams.totalPasses);

        start = std::chrono::steady_clock::now();
        // The result repeats the error state read below.
        passFunction(stream, &systemParams, &pipelineParams, &sources, &animatedParams, &resources,
                     &deviceBuffers, file, cudaTextureObject_t(reinterpret_cast<uintptr_t>(inputTexture)),
                     cudaSurfaceObject_t(reinterpret_cast<uintptr_t>(outputSurface)));
        // Taken before the synchronisation, so it covers the pass function's call; CUDA launches
        // are asynchronous and the GPU may still be working.
        log->logMessage("[TIMING] Kernel launch+exec: %lld μs", microsecondsSince(start));

        // Read before the synchronisation to tell a launch failure from one during execution. The
        // call also clears the stored error, which would otherwise be blamed on a later pass.
        const cudaError_t launchError = cudaGetLastError();
        if (launchError != cudaSuccess)
            log->logMessage(LOG_ERROR, "❌ CUDA kernel LAUNCH error (pass %d): %s", systemParams.passIndex,
                            cudaGetErrorString(launchError));

        // Reached even after a failed launch, so earlier work on the stream is waited for as well.
        const cudaError_t executionError = cudaStreamSynchronize(static_cast<cudaStream_t>(stream));
        if (executionError != cudaSuccess)
            log->logMessage(LOG_ERROR, "❌ CUDA kernel EXECUTION error (pass %d): %s", systemParams.passIndex,
                            cudaGetErrorString(executionError));
        else
            log->logMessage("✅ Kernel pass %d completed successfully", systemParams.passIndex);
        return launchError == cudaSuccess && executionError == cudaSuccess;
    } catch (const std::exception& e) {
        // Both handlers fall through to the final false.
        log->logMessage(LOG_ERROR, "Exception in CUDA kernel pass: %s", e.what());
    } catch (...) {
        log->logMessage(LOG_ERROR, "Unknown exception in CUDA kernel pass");
    }
    return false;
}

KernelFunction getKernelFunction(const std::string& /*effectName*/) {
    return nullptr;
}

void RunGenericCudaKernel(void* stream, const SystemParameters& systemParams,
                          const PipelineParameters& pipelineParams, const SourceConnections& sources,
                          const AnimatedParameters& animatedParams, const XMLEffectDefinition& definition,
                          float* output) {
    Logger* log = Logger::getInstance();
    const std::string effectName = definition.getName();
    const KernelFunction function = getKernelFunction(effectName);
    if (!function) {
        log->logMessage(LOG_ERROR, "No kernel function found for effect: %s", effectName.c_str());
        // The names come from the multi-pass registry, so a kernel can be listed here although its
        // single-pass lookup failed.
        const int count = getRegisteredEffectCount();
        log->logMessage(LOG_ERROR, "Registered effects count: %d", count);
        for (int i = 0; i < count; ++i)
            log->logMessage(LOG_ERROR, "  [%d] '%s'", i, getEffectName(i).c_str());
        return;
    }
    function(stream, &systemParams, &pipelineParams, &sources, &animatedParams, output);
}

void RunGenericMetalKernel(void* /*commandQueue*/, const SystemParameters& /*systemParams*/,
                           const PipelineParameters& /*pipelineParams*/, const SourceConnections& /*sources*/,
                           const AnimatedParameters& /*animatedParams*/,
                           const XMLEffectDefinition& /*definition*/, float* /*output*/) {}
