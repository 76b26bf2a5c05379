// Types, enumerations and flags of the runtime API subset. Enumerator names and
// values are those of the real runtime, so code compiles and behaves the same
// against either.
#pragma once

#include <cstddef>

// Shared vocabulary of the runtime calls and the sampling code: error codes, enumerations,
// descriptors, handles and flags, with no executable code. A caller describes memory in a resource
// descriptor and its reading in a texture descriptor, passes both to the creation call, and holds
// the result as an integer handle. When a kernel fetches, the sampling code branches on the
// address and filter modes declared here, and surface access on the boundary mode.
enum cudaError {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidPitchValue = 12,
    cudaErrorInvalidChannelDescriptor = 20,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorNotReady = 600,
    cudaErrorIllegalAddress = 700,
    cudaErrorHostMemoryAlreadyRegistered = 712,
    cudaErrorHostMemoryNotRegistered = 713,
    cudaErrorMisalignedAddress = 716,
    cudaErrorLaunchFailure = 719,
    cudaErrorUnknown = 999
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4
};

enum cudaMemoryType {
    cudaMemoryTypeUnregistered = 0,
    cudaMemoryTypeHost = 1,
    cudaMemoryTypeDevice = 2,
    cudaMemoryTypeManaged = 3
};

struct cudaPointerAttributes {
    enum cudaMemoryType type;
    int device;
    void* devicePointer;
    void* hostPointer;
};

enum cudaChannelFormatKind {
    cudaChannelFormatKindSigned = 0,
    cudaChannelFormatKindUnsigned = 1,
    cudaChannelFormatKindFloat = 2,
    cudaChannelFormatKindNone = 3
};

// Bits per channel, with 0 for an absent one: cudaCreateChannelDesc<float2>() gives {32, 32, 0, 0}
// with the float kind.
struct cudaChannelFormatDesc {
    int x;
    int y;
    int z;
    int w;
    enum cudaChannelFormatKind f;
};

enum cudaResourceType {
    cudaResourceTypeArray = 0,
    cudaResourceTypeMipmappedArray = 1,
    cudaResourceTypeLinear = 2,
    cudaResourceTypePitch2D = 3
};

// For an axis of 4 texels with normalised coordinates, index 5 reads texel 1 with wrap, 3 with
// clamp, 2 with mirror (8 - 1 - 5) and the border colour with border. Without normalised
// coordinates, addressTexel treats wrap and mirror as clamp.
enum cudaTextureAddressMode {
    cudaAddressModeWrap = 0,
    cudaAddressModeClamp = 1,
    cudaAddressModeMirror = 2,
    cudaAddressModeBorder = 3
};

enum cudaTextureFilterMode { cudaFilterModePoint = 0, cudaFilterModeLinear = 1 };

enum cudaTextureReadMode { cudaReadModeElementType = 0, cudaReadModeNormalizedFloat = 1 };

// Consulted by surfaceElement only for an access outside the surface: zero drops it, clamp moves
// it to the nearest element, and trap reports cudaErrorLaunchFailure.
enum cudaSurfaceBoundaryMode {
    cudaBoundaryModeZero = 0,
    cudaBoundaryModeClamp = 1,
    cudaBoundaryModeTrap = 2
};

// Opaque handles. The structures are defined inside the runtime library only.
struct cudaArray;
typedef struct cudaArray* cudaArray_t;
typedef const struct cudaArray* cudaArray_const_t;
struct cudaMipmappedArray;
typedef struct cudaMipmappedArray* cudaMipmappedArray_t;
struct CUstream_st;
typedef struct CUstream_st* cudaStream_t;
struct CUevent_st;
typedef struct CUevent_st* cudaEvent_t;

typedef unsigned long long cudaTextureObject_t;
typedef unsigned long long cudaSurfaceObject_t;

struct cudaResourceDesc {
    enum cudaResourceType resType;
    // The members share storage, so resType must name the one that was filled in; reading another
    // would reinterpret its bytes.
    union {
        struct {
            cudaArray_t array;
        } array;
        struct {
            cudaMipmappedArray_t mipmap;
        } mipmap;
        struct {
            void* devPtr;
            struct cudaChannelFormatDesc desc;
            size_t sizeInBytes;
        } linear;
        struct {
            void* devPtr;
            struct cudaChannelFormatDesc desc;
            size_t width;
            size_t height;
            // Counted in bytes from row to row, so it includes any padding at the end of a row.
            size_t pitchInBytes;
        } pitch2D;
    } res;
};

struct cudaTextureDesc {
    enum cudaTextureAddressMode addressMode[3];
    enum cudaTextureFilterMode filterMode;
    enum cudaTextureReadMode readMode;
    int sRGB;
    float borderColor[4];
    int normalizedCoords;
    unsigned int maxAnisotropy;
    enum cudaTextureFilterMode mipmapFilterMode;
    float mipmapLevelBias;
    float minMipmapLevelClamp;
    float maxMipmapLevelClamp;
    int disableTrilinearOptimization;
    int seamlessCubemap;
};

// Resource views are accepted for signature compatibility; none is supported.
struct cudaResourceViewDesc;

// The fixed underlying type lets these pass as the unsigned flags arguments. Equal values do not
// clash, because each name belongs to the flags of a particular call.
enum : unsigned int {
    cudaArrayDefault = 0x00,
    cudaArraySurfaceLoadStore = 0x02,
    cudaStreamDefault = 0x00,
    cudaStreamNonBlocking = 0x01,
    cudaEventDefault = 0x00,
    cudaEventWaitDefault = 0x00,
    cudaHostRegisterDefault = 0x00,
    cudaMemAttachGlobal = 0x01
};

// Special stream handles, as the runtime defines them.
#define cudaStreamLegacy ((cudaStream_t)0x1)
// A small integer cast to the handle type, not the address of a stream object, so it must be
// recognised by value and never dereferenced.
#define cudaStreamPerThread ((cudaStream_t)0x2)
