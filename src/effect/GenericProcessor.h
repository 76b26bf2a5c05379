#pragma once

// Runs one process of the effect's pipeline once: every execution of every
// kernel is one pass through the ping-pong pair of a RenderBufferManager, and
// the last pass's result is copied into the output buffer. The render makes a
// processor per process run, configures it through the setters, calls
// process() once and destroys it, all on the render thread.
//
// Paths, chosen by the base class's process() from the GPU switches: CUDA
// runs the passes; OpenCL logs that it is no longer supported; Metal does
// nothing; the CPU path (no switch on) copies the first required input into
// the destination image on the host's threads. Nothing throws out of a path:
// failures are log lines, and wroteOutput() tells the caller whether the
// output holds this run's result.
//
// Borrowed for the length of one process() call: the images, texture objects,
// the buffer manager, the output buffer and the stream. The maps, the kernel
// list and the record copies are the processor's own.

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cuda/KernelParams.h"
#include "definition/ParameterValue.h"
#include "definition/XMLEffectDefinition.h"
#include "effect/KernelParamsBuilder.h"
#include "effect/KernelWrappers.h"
#include "effect/RenderBufferManager.h"
#include "ofxsImageEffect.h"
#include "ofxsProcessing.h"

class GenericProcessor : public OFX::ImageProcessor {
  public:
    GenericProcessor(OFX::ImageEffect& effect, const XMLEffectDefinition& definition);
    ~GenericProcessor() override = default;

    void processImagesOpenCL() override;
    void processImagesCUDA() override;
    void processImagesMetal() override;
    void multiThreadProcessImages(OfxRectI procWindow) override;

    // The render's images by name; "output" becomes the destination image.
    void setImages(const std::map<std::string, OFX::Image*>& images);
    void setParameters(const std::map<std::string, ParameterValue>& values);
    void setTextures(const std::map<std::string, void*>& textures);
    void setConnectionStatus(const std::map<std::string, bool>& connections);
    void setAuxInput2Feeds(int target);
    void setAuxRoutingActive(bool active);
    // Copies the render arguments, then takes their GPU switches and queues.
    void setGPURenderArgs(const OFX::RenderArguments& args);
    // CUDA on, OpenCL and Metal off; the CUDA stream is kept.
    void forceCudaRender();
    // CUDA on on `stream`, OpenCL and Metal off.
    void forceCudaRenderWithStream(void* stream);
    void setRenderWindow(const OfxRectI& window);
    void setBufferManager(RenderBufferManager* manager);
    // Called once, with this run's manager, when the pair cannot be allocated,
    // to free the instance's other pooled managers before one retry.
    void setPoolFlushCallback(std::function<void(RenderBufferManager*)> callback);
    // RGBA float pixels that receive the result, rowBytes per row.
    void setOutputBuffer(float* buffer, int rowBytes);
    void setKernels(const std::vector<XMLEffectDefinition::KernelDef>& kernels);
    void setPipelineContext(int processIndex, int processCount);
    void setExecutionContext(int pipelineExecution, int pipelineExecutions, int processExecution,
                             int processExecutions);
    void setBundledResources(const BundledResources& resources);
    void setDeviceBuffers(const DeviceBuffers& buffers);
    void setAccumulationState(bool valid, double lastTime);
    void setStrobeState(bool state);
    // Where the pass functions are found: the kernel registry, unless a test
    // runs kernels of its own.
    void setKernelLookup(KernelPassLookup lookup);

    // The legacy single-pass path, which no render takes: one set of records
    // for the whole destination image, handed to the legacy launcher of the
    // platform ("cuda": RunGenericCudaKernel, which finds no single-pass
    // kernel and logs so; "metal": RunGenericMetalKernel, which does
    // nothing). Logs the output pointer's memory type at ERROR first. Writes
    // nothing into the output; wroteOutput() is left as it was.
    void callGenericKernel(const std::string& platform);

    // The kernel records of one pass, from the processor's state.
    SystemParameters createSystemParameters(int width, int height);
    PipelineParameters createPipelineParameters();
    SourceConnections createSourceConnections();
    AnimatedParameters createAnimatedParameters();

    // The last process() left this run's result in the output: the CUDA path
    // ran at least one pass with a pass function and copied the result; the
    // CPU path found its source and destination. False for the OpenCL and
    // Metal paths, which write nothing, and for every aborted run. The
    // caller must not show the output as a frame when this is false.
    bool wroteOutput() const { return outputWritten.load(); }

  private:
    KernelRecordState recordState();
    // The destination image's size in pixels; false, with an ERROR line, when
    // there is no destination image.
    bool destinationSize(int& width, int& height) const;
    // The image of the first required input that has an entry in `images`.
    OFX::Image* cpuSource(bool& found) const;

    const XMLEffectDefinition& definition;
    std::map<std::string, OFX::Image*> images;
    std::map<std::string, ParameterValue> parameterValues;
    std::map<std::string, void*> textures;
    std::map<std::string, bool> connectionStatus;
    int auxInput2Feeds = 0;
    bool auxRoutingActive = false;
    std::string effectName;  // the text behind PipelineParameters::effectName
    OFX::RenderArguments renderArgs{};
    bool hasRenderArgs = false;
    RenderBufferManager* bufferManager = nullptr;  // borrowed from the instance's pool
    std::function<void(RenderBufferManager*)> poolFlushCallback;
    float* outputBuffer = nullptr;  // borrowed
    int outputRowBytes = 0;
    std::vector<XMLEffectDefinition::KernelDef> kernels;
    int currentPipeline = 0;
    int totalPipelines = 1;
    int currentPipelineExecution = 0;
    int totalPipelineExecutions = 1;
    int currentProcessExecution = 0;
    int totalProcessExecutions = 1;
    bool accumulationValid = false;
    double lastAccumulatedTime = -1.0;
    bool strobeState = true;
    BundledResources bundledResources{};
    DeviceBuffers deviceBuffers{};
    KernelPassLookup kernelLookup = getKernelPassFunction;
    // Written by the CUDA path and by the CPU bands (several threads).
    std::atomic<bool> outputWritten{false};
};
