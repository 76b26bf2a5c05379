/*
 * Creates CUDA objects and places them in their owners. Each create function wraps one runtime
 * call in a lambda and passes it to createInto, which empties the owner, runs the call and stores
 * the handle on success.
 */
#include "cuda/DeviceObjects.h"

#include "common/Logger.h"

void logReleaseFailure(const char* call, cudaError_t error) {
    if (error == cudaSuccess) return;
    Logger::getInstance()->logMessage(LOG_ERROR, "%s failed: %s", call, cudaGetErrorString(error));
    // Called for its side effect: the stored error would otherwise surface in a later, unrelated
    // cudaGetLastError.
    cudaGetLastError();
}

namespace {

// Runs a create call into a fresh handle; the owner takes it only on success.
template <class OwnerType, class Create>
cudaError_t createInto(OwnerType& owner, Create create) {
    // Releasing first means the old and new objects never occupy device memory together.
    owner.reset();
    // A local handle keeps whatever a failed call wrote there away from the owner.
    typename OwnerType::Handle handle = typename OwnerType::Handle();
    const cudaError_t error = create(&handle);
    if (error == cudaSuccess) owner.reset(handle);
    return error;
}

}  // namespace

cudaError_t allocateDeviceBuffer(DeviceBuffer& buffer, size_t bytes) {
    return createInto(buffer, [bytes](void** handle) { return cudaMalloc(handle, bytes); });
}

cudaError_t allocatePitchedBuffer(DeviceBuffer& buffer, size_t& pitch, size_t widthBytes, size_t height) {
    pitch = 0;
    // Kept apart from pitch, so a failed call leaves the caller's value at 0.
    size_t madePitch = 0;
    const cudaError_t error = createInto(
        buffer, [&](void** handle) { return cudaMallocPitch(handle, &madePitch, widthBytes, height); });
    if (error == cudaSuccess) pitch = madePitch;
    return error;
}

cudaError_t allocateArray(CudaArray& array, const cudaChannelFormatDesc& format, size_t width, size_t height,
                          unsigned int flags) {
    // Capturing by reference is sound because createInto runs the lambda before it returns.
    return createInto(
        array, [&](cudaArray_t* handle) { return cudaMallocArray(handle, &format, width, height, flags); });
}

cudaError_t createTextureObject(TextureObject& texture, const cudaResourceDesc& resource,
                                const cudaTextureDesc& description) {
    return createInto(texture, [&](cudaTextureObject_t* handle) {
        // The null argument means no resource view: the texture uses the format and extent of the
        // resource itself.
        return cudaCreateTextureObject(handle, &resource, &description, nullptr);
    });
}

cudaError_t createSurfaceObject(SurfaceObject& surface, const cudaResourceDesc& resource) {
    return createInto(
        surface, [&](cudaSurfaceObject_t* handle) { return cudaCreateSurfaceObject(handle, &resource); });
}

cudaError_t createStream(CudaStream& stream, unsigned int flags) {
    return createInto(stream,
                      [flags](cudaStream_t* handle) { return cudaStreamCreateWithFlags(handle, flags); });
}

cudaError_t createEvent(CudaEvent& event) {
    // cudaEventCreate uses the default flags, so the event records timing.
    return createInto(event, [](cudaEvent_t* handle) { return cudaEventCreate(handle); });
}
