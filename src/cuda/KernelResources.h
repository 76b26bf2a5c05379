#pragma once

// The two kernel parameter records that the effect instance fills: its
// bundled resource textures and its device buffers. Host code and kernels
// include this header; sizes and offsets are pinned below. Names are host
// addresses that kernels never dereference; data pointers and texture
// objects are device-usable.

#include <cstddef>
#include <cstdint>

constexpr int MAX_BUNDLED_RESOURCES = 16;
constexpr int MAX_DEVICE_BUFFERS = 8;

struct ResourceEntry {
    uint64_t textureObject;  // CUDA texture object of the resource
    const char* name;        // resource name
    int32_t width;
    int32_t height;
    int32_t channels;     // channels of the decoded image
    int32_t samplerMode;  // 1 nearest (point) filtering, 0 linear
    int32_t wrapMode;     // 0 clamp, 1 repeat, 2 mirror
};

struct BundledResources {
    ResourceEntry resources[MAX_BUNDLED_RESOURCES];  // in loading order
    int32_t count;                                   // entries filled, 0 to 16
};

struct DeviceBufferEntry {
    void* data;  // device pointer, not cleared between renders
    int32_t elementCount;
    int32_t elementSize;  // bytes per element
    const char* name;     // the buffer's name from the definition
};

struct DeviceBuffers {
    DeviceBufferEntry buffers[MAX_DEVICE_BUFFERS];  // in definition order
    int32_t count;                                  // entries filled
};

static_assert(sizeof(ResourceEntry) == 40 && alignof(ResourceEntry) == 8, "ResourceEntry layout");
static_assert(offsetof(ResourceEntry, name) == 8 && offsetof(ResourceEntry, width) == 16 &&
                  offsetof(ResourceEntry, channels) == 24 && offsetof(ResourceEntry, wrapMode) == 32,
              "ResourceEntry offsets");
static_assert(sizeof(BundledResources) == 648 && offsetof(BundledResources, count) == 640,
              "BundledResources layout");
static_assert(sizeof(DeviceBufferEntry) == 24 && offsetof(DeviceBufferEntry, elementCount) == 8 &&
                  offsetof(DeviceBufferEntry, elementSize) == 12 && offsetof(DeviceBufferEntry, name) == 16,
              "DeviceBufferEntry layout");
static_assert(sizeof(DeviceBuffers) == 200 && offsetof(DeviceBuffers, count) == 192, "DeviceBuffers layout");
