#include "cuda/StreamOrder.h"

#include "cuda/DeviceObjects.h"

cudaError_t waitForStream(cudaStream_t waiting, cudaStream_t producer) {
    if (waiting == producer) return cudaSuccess;
    // The wait takes the event's recording as it stands: the event may go at once.
    CudaEvent recorded;
    cudaError_t error = createEvent(recorded);
    if (error == cudaSuccess) error = cudaEventRecord(recorded.get(), producer);
    if (error == cudaSuccess) error = cudaStreamWaitEvent(waiting, recorded.get(), 0);
    return error;
}
