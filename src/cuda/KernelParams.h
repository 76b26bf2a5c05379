#pragma once

// The records every kernel of an effect's pipeline receives, by value, and the
// order of the kernel's arguments. Host code fills them; device code reads
// them at fixed offsets, so this header is shared by both and holds no
// runtime header: it compiles as plain C++ and under nvcc.
//
// Layout: little-endian, natural alignment, every size fixed. Padding is
// spelled out as named zero bytes, so a record copied member by member keeps
// the bytes a kernel (or a golden test) sees. Builders clear a whole record
// before they fill it.
//
// Pointers to text (names, the effect name, the version) are host addresses
// that kernels never dereference; whoever fills a record owns that text and
// keeps it alive as long as the record is in use. Texture objects, surface
// objects and DeviceBufferEntry::data are device-usable.

#include <cstddef>
#include <cstdint>
#include <type_traits>

static_assert(sizeof(void*) == 8, "the kernel records are laid out for 64-bit pointers");
static_assert(sizeof(float) == 4, "the kernel records hold IEEE-754 single floats");

// Sources a SourceConnections record holds at most.
constexpr int MAX_SOURCES = 16;
// Resource textures a BundledResources record holds at most.
constexpr int MAX_BUNDLED_RESOURCES = 16;
// Device buffers a DeviceBuffers record holds at most.
constexpr int MAX_DEVICE_BUFFERS = 8;

// Slots per parameter group of AnimatedParameters.
constexpr int MAX_FLOAT_PARAMS = 64;
constexpr int MAX_INT_PARAMS = 32;
constexpr int MAX_BOOL_PARAMS = 32;
constexpr int MAX_VEC2_PARAMS = 16;
constexpr int MAX_VEC3_PARAMS = 16;
constexpr int MAX_COLOR_PARAMS = 16;
constexpr int MAX_COLOR_RGBA_PARAMS = 16;

// The frame, pass counters and execution context of one pass. Fields named
// reserved carry fixed values; uint8 fields are flags, 0 or 1.
struct SystemParameters {
    int32_t width;   // destination image bounds, pixels
    int32_t height;  // destination image bounds, pixels
    float time;
    float frameRate;
    int32_t frame;  // (int)(time * 24.0), truncated
    float reserved20;
    float pixelAspect;
    float imageAspect;  // pixelAspect * width / height
    float renderScaleX;
    float renderScaleY;
    uint8_t reserved40;
    uint8_t isInteractive;
    uint8_t padding42[2];
    int32_t renderWindow[4];  // x1, y1, x2, y2, pixels
    uint8_t isSequential;
    uint8_t padding61[3];
    int32_t kernelExecution;
    int32_t kernelExecutions;
    int32_t kernelIndex;
    int32_t kernelCount;
    int32_t passIndex;
    int32_t totalPasses;
    int32_t currentPipelineExecution;
    int32_t totalPipelineExecutions;
    int32_t currentPipeline;
    int32_t totalPipelines;
    int32_t currentProcessExecution;
    int32_t totalProcessExecutions;
    int32_t reserved112;
    int32_t reserved116;
    int32_t reserved120;
    uint8_t reserved124;
    uint8_t padding125[3];
    float reserved128;
    uint8_t reserved132;
    uint8_t padding133[3];
    int32_t reserved136;
    float globalBlend;
    float transitionProgress;
    int32_t isTransition;
    uint8_t accumulationValid;
    uint8_t padding153[3];
    int32_t reserved156;
    int32_t reserved160;
    int32_t reserved164;
    float lastAccumulatedTime;
    uint8_t strobeState;
    uint8_t padding173[3];
    int32_t dispatchCount;  // > 0: a count dispatch of that many elements; 0: one thread per pixel
    uint8_t reserved180[56];
};
static_assert(sizeof(SystemParameters) == 236 && alignof(SystemParameters) == 4);
static_assert(offsetof(SystemParameters, width) == 0 && offsetof(SystemParameters, height) == 4);
static_assert(offsetof(SystemParameters, time) == 8 && offsetof(SystemParameters, frameRate) == 12);
static_assert(offsetof(SystemParameters, frame) == 16 && offsetof(SystemParameters, reserved20) == 20);
static_assert(offsetof(SystemParameters, pixelAspect) == 24 && offsetof(SystemParameters, imageAspect) == 28);
static_assert(offsetof(SystemParameters, renderScaleX) == 32 &&
              offsetof(SystemParameters, renderScaleY) == 36);
static_assert(offsetof(SystemParameters, reserved40) == 40 &&
              offsetof(SystemParameters, isInteractive) == 41);
static_assert(offsetof(SystemParameters, renderWindow) == 44 &&
              offsetof(SystemParameters, isSequential) == 60);
static_assert(offsetof(SystemParameters, kernelExecution) == 64);
static_assert(offsetof(SystemParameters, kernelExecutions) == 68);
static_assert(offsetof(SystemParameters, kernelIndex) == 72 && offsetof(SystemParameters, kernelCount) == 76);
static_assert(offsetof(SystemParameters, passIndex) == 80 && offsetof(SystemParameters, totalPasses) == 84);
static_assert(offsetof(SystemParameters, currentPipelineExecution) == 88);
static_assert(offsetof(SystemParameters, totalPipelineExecutions) == 92);
static_assert(offsetof(SystemParameters, currentPipeline) == 96);
static_assert(offsetof(SystemParameters, totalPipelines) == 100);
static_assert(offsetof(SystemParameters, currentProcessExecution) == 104);
static_assert(offsetof(SystemParameters, totalProcessExecutions) == 108);
static_assert(offsetof(SystemParameters, reserved112) == 112 &&
              offsetof(SystemParameters, reserved116) == 116);
static_assert(offsetof(SystemParameters, reserved120) == 120 &&
              offsetof(SystemParameters, reserved124) == 124);
static_assert(offsetof(SystemParameters, reserved128) == 128 &&
              offsetof(SystemParameters, reserved132) == 132);
static_assert(offsetof(SystemParameters, reserved136) == 136 &&
              offsetof(SystemParameters, globalBlend) == 140);
static_assert(offsetof(SystemParameters, transitionProgress) == 144);
static_assert(offsetof(SystemParameters, isTransition) == 148);
static_assert(offsetof(SystemParameters, accumulationValid) == 152);
static_assert(offsetof(SystemParameters, reserved156) == 156 &&
              offsetof(SystemParameters, reserved160) == 160);
static_assert(offsetof(SystemParameters, reserved164) == 164);
static_assert(offsetof(SystemParameters, lastAccumulatedTime) == 168);
static_assert(offsetof(SystemParameters, strobeState) == 172 &&
              offsetof(SystemParameters, dispatchCount) == 176);
static_assert(offsetof(SystemParameters, reserved180) == 180);

// Which effect the pipeline belongs to. Both texts are owned by the filler.
struct PipelineParameters {
    const char* effectName;
    const char* version;  // "1.0"
};
static_assert(sizeof(PipelineParameters) == 16 && alignof(PipelineParameters) == 8);
static_assert(offsetof(PipelineParameters, effectName) == 0 && offsetof(PipelineParameters, version) == 8);

// One source a kernel can sample: an input, a transition clip, the effect's
// previous output, a process output or an accumulation buffer.
struct SourceEntry {
    uint64_t textureObject;  // 0: the source has no texture
    uint8_t isConnected;
    uint8_t padding9[7];
    const char* name;     // owned by the filler
    int32_t edgeMode;     // 0 clamp, 1 repeat, 2 mirror, 3 black
    int32_t noInputMode;  // 0 error, 1 black, 2 white, 3 transparent
    uint8_t reserved32;
    uint8_t padding33[3];
    int32_t reserved36;
    int32_t reserved40;
    int32_t reserved44;
    int32_t reserved48;
    uint8_t padding52[4];
};
static_assert(sizeof(SourceEntry) == 56 && alignof(SourceEntry) == 8);
static_assert(offsetof(SourceEntry, textureObject) == 0 && offsetof(SourceEntry, isConnected) == 8);
static_assert(offsetof(SourceEntry, name) == 16 && offsetof(SourceEntry, edgeMode) == 24);
static_assert(offsetof(SourceEntry, noInputMode) == 28 && offsetof(SourceEntry, reserved32) == 32);
static_assert(offsetof(SourceEntry, reserved36) == 36 && offsetof(SourceEntry, reserved40) == 40);
static_assert(offsetof(SourceEntry, reserved44) == 44 && offsetof(SourceEntry, reserved48) == 48);

// The sources of a pass, in a fixed order: the definition's inputs (or, in
// the transition context, "SourceFrom" and "SourceTo"), then "effectOutput",
// the process outputs and the accumulation buffers.
struct SourceConnections {
    SourceEntry sources[MAX_SOURCES];
    int32_t sourceCount;  // entries filled, 0 to MAX_SOURCES
    uint8_t padding900[4];

    // Appends one entry at sourceCount; a source beyond MAX_SOURCES is
    // dropped. The name must outlive every use of the record.
    void addExternalInput(void* texture, bool connected, const char* sourceName, int edgeMode,
                          int noInputMode, int reserved40, int reserved44, int reserved48) {
        if (sourceCount < 0 || sourceCount >= MAX_SOURCES) return;
        SourceEntry& entry = sources[sourceCount];
        entry.textureObject = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(texture));
        entry.isConnected = connected ? 1 : 0;
        entry.name = sourceName;
        entry.edgeMode = edgeMode;
        entry.noInputMode = noInputMode;
        entry.reserved32 = 0;
        entry.reserved36 = -1;
        entry.reserved40 = reserved40;
        entry.reserved44 = reserved44;
        entry.reserved48 = reserved48;
        ++sourceCount;
    }
};
static_assert(sizeof(SourceConnections) == 904 && alignof(SourceConnections) == 8);
static_assert(offsetof(SourceConnections, sources) == 0 && offsetof(SourceConnections, sourceCount) == 896);

// The effect's parameter values for one pass, grouped by type; slot k of a
// group holds the k-th parameter of that group (in definition order) that
// received a value.
struct AnimatedParameters {
    float floatParams[MAX_FLOAT_PARAMS];              // "double", "float"
    int32_t intParams[MAX_INT_PARAMS];                // "int", "choice" (the option index)
    uint8_t boolParams[MAX_BOOL_PARAMS];              // "bool", 0 or 1
    float vec2Params[MAX_VEC2_PARAMS][2];             // x, y
    float vec3Params[MAX_VEC3_PARAMS][3];             // x, y, z
    float colorParams[MAX_COLOR_PARAMS][3];           // r, g, b
    float colorRGBAParams[MAX_COLOR_RGBA_PARAMS][4];  // r, g, b, a
    int32_t floatCount;
    int32_t intCount;
    int32_t boolCount;
    int32_t vec2Count;
    int32_t vec3Count;
    int32_t colorCount;
    int32_t colorRGBACount;
};
static_assert(sizeof(AnimatedParameters) == 1212 && alignof(AnimatedParameters) == 4);
static_assert(offsetof(AnimatedParameters, floatParams) == 0 &&
              offsetof(AnimatedParameters, intParams) == 256);
static_assert(offsetof(AnimatedParameters, boolParams) == 384 &&
              offsetof(AnimatedParameters, vec2Params) == 416);
static_assert(offsetof(AnimatedParameters, vec3Params) == 544 &&
              offsetof(AnimatedParameters, colorParams) == 736);
static_assert(offsetof(AnimatedParameters, colorRGBAParams) == 928);
static_assert(offsetof(AnimatedParameters, floatCount) == 1184 &&
              offsetof(AnimatedParameters, intCount) == 1188);
static_assert(offsetof(AnimatedParameters, boolCount) == 1192 &&
              offsetof(AnimatedParameters, vec2Count) == 1196);
static_assert(offsetof(AnimatedParameters, vec3Count) == 1200 &&
              offsetof(AnimatedParameters, colorCount) == 1204);
static_assert(offsetof(AnimatedParameters, colorRGBACount) == 1208);

// One resource texture bundled with the effect.
struct ResourceEntry {
    uint64_t textureObject;
    const char* name;  // file name without extension; owned by the filler
    int32_t width;     // pixels
    int32_t height;    // pixels
    int32_t channels;
    int32_t samplerMode;  // 1 nearest (point), 0 linear
    int32_t wrapMode;     // 0 clamp, 1 repeat, 2 mirror
    uint8_t padding36[4];
};
static_assert(sizeof(ResourceEntry) == 40 && alignof(ResourceEntry) == 8);
static_assert(offsetof(ResourceEntry, textureObject) == 0 && offsetof(ResourceEntry, name) == 8);
static_assert(offsetof(ResourceEntry, width) == 16 && offsetof(ResourceEntry, height) == 20);
static_assert(offsetof(ResourceEntry, channels) == 24 && offsetof(ResourceEntry, samplerMode) == 28);
static_assert(offsetof(ResourceEntry, wrapMode) == 32);

// The loaded resource textures, in loading order.
struct BundledResources {
    ResourceEntry resources[MAX_BUNDLED_RESOURCES];
    int32_t count;  // entries filled, 0 to MAX_BUNDLED_RESOURCES
    uint8_t padding644[4];
};
static_assert(sizeof(BundledResources) == 648 && alignof(BundledResources) == 8);
static_assert(offsetof(BundledResources, resources) == 0 && offsetof(BundledResources, count) == 640);

// One device buffer of the definition.
struct DeviceBufferEntry {
    void* data;  // device memory, not cleared between renders
    int32_t elementCount;
    int32_t elementSize;  // bytes per element
    const char* name;     // the buffer's name; owned by the filler
};
static_assert(sizeof(DeviceBufferEntry) == 24 && alignof(DeviceBufferEntry) == 8);
static_assert(offsetof(DeviceBufferEntry, data) == 0 && offsetof(DeviceBufferEntry, elementCount) == 8);
static_assert(offsetof(DeviceBufferEntry, elementSize) == 12 && offsetof(DeviceBufferEntry, name) == 16);

// The definition's device buffers, in definition order.
struct DeviceBuffers {
    DeviceBufferEntry buffers[MAX_DEVICE_BUFFERS];
    int32_t count;  // entries filled, 0 to MAX_DEVICE_BUFFERS
    uint8_t padding196[4];
};
static_assert(sizeof(DeviceBuffers) == 200 && alignof(DeviceBuffers) == 8);
static_assert(offsetof(DeviceBuffers, buffers) == 0 && offsetof(DeviceBuffers, count) == 192);

// The argument list of every effect kernel, in order, all by value (the
// records as va::KernelArg, which on the CPU runtime reads the launch's copy
// in place, see DeviceLaunch.h):
//   __global__ void kernel(SystemParameters, PipelineParameters,
//                          cudaTextureObject_t workingImage, SourceConnections,
//                          cudaSurfaceObject_t output, AnimatedParameters,
//                          BundledResources, DeviceBuffers);
// The working image is 0 when there is none. This struct is not passed; it
// pins where each argument lies in the launch's parameter space (3,240 bytes).
struct KernelArgumentLayout {
    SystemParameters systemParameters;
    PipelineParameters pipelineParameters;
    uint64_t workingImage;
    SourceConnections sourceConnections;
    uint64_t outputSurface;
    AnimatedParameters animatedParameters;
    BundledResources bundledResources;
    DeviceBuffers deviceBuffers;
};
static_assert(sizeof(KernelArgumentLayout) == 3240);
static_assert(offsetof(KernelArgumentLayout, systemParameters) == 0);
static_assert(offsetof(KernelArgumentLayout, pipelineParameters) == 240);
static_assert(offsetof(KernelArgumentLayout, workingImage) == 256);
static_assert(offsetof(KernelArgumentLayout, sourceConnections) == 264);
static_assert(offsetof(KernelArgumentLayout, outputSurface) == 1168);
static_assert(offsetof(KernelArgumentLayout, animatedParameters) == 1176);
static_assert(offsetof(KernelArgumentLayout, bundledResources) == 2392);
static_assert(offsetof(KernelArgumentLayout, deviceBuffers) == 3040);

static_assert(std::is_standard_layout_v<SystemParameters> && std::is_trivially_copyable_v<SystemParameters>);
static_assert(std::is_standard_layout_v<PipelineParameters> &&
              std::is_trivially_copyable_v<PipelineParameters>);
static_assert(std::is_standard_layout_v<SourceConnections> &&
              std::is_trivially_copyable_v<SourceConnections>);
static_assert(std::is_standard_layout_v<AnimatedParameters> &&
              std::is_trivially_copyable_v<AnimatedParameters>);
static_assert(std::is_standard_layout_v<BundledResources> && std::is_trivially_copyable_v<BundledResources>);
static_assert(std::is_standard_layout_v<DeviceBuffers> && std::is_trivially_copyable_v<DeviceBuffers>);
