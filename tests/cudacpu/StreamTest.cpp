// Streams, events and the deferred mode.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "CopyTextureKernel.h"
#include "DeviceFixture.h"

namespace ct = cudacpu::testing;

namespace {

// A kernel that holds its (synchronising) thread until the test releases it,
// then writes `value`: work that one thread is still running while another
// synchronises the same stream.
std::atomic<bool> g_kernelStarted{false};
std::atomic<bool> g_kernelReleased{false};

__global__ void heldKernel(int* out, int value) {
    g_kernelStarted = true;
    while (!g_kernelReleased) std::this_thread::yield();
    *out = value;
}

}  // namespace

TEST_F(DeviceTest, EventsTimeTheWorkBetweenThem) {
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    cudaEvent_t start = nullptr, stop = nullptr, never = nullptr;
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&never), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(start, stream), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(stop, stream), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    float ms = -1.0f;
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
    EXPECT_GE(ms, 0.0f);
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, never), cudaErrorInvalidResourceHandle);
    // A recording refused for its stream changes nothing.
    cudaStream_t noStream = reinterpret_cast<cudaStream_t>(&ms);
    EXPECT_EQ(cudaEventRecord(never, noStream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, never), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventRecord(stop, noStream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
    cudaGetLastError();
    for (cudaEvent_t e : {start, stop, never}) EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorInvalidResourceHandle);
    cudaGetLastError();
}

TEST_F(DeviceTest, DeferredModeShowsAReadBeforeTheCopysSynchronisation) {
    ct::setDeferred(true);
    ct::setFillNewMemoryWithNaN(true);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    const int width = 4, height = 2;
    const size_t row = width * sizeof(float4);
    std::vector<float4> image = patternImage(width, height);
    float4* device = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), row * height), cudaSuccess);
    cudaArray_t array = makeArray(width, height, {});

    // Staged at the call: changing the host buffer afterwards does not matter.
    std::vector<float4> staging = image;
    ASSERT_EQ(cudaMemcpyAsync(device, staging.data(), row * height, cudaMemcpyHostToDevice, stream),
              cudaSuccess);
    staging.assign(staging.size(), make_float4(0, 0, 0, 0));
    ASSERT_EQ(
        cudaMemcpy2DToArrayAsync(array, 0, 0, device, row, row, height, cudaMemcpyDeviceToDevice, stream),
        cudaSuccess);

    // A synchronous read on the legacy stream is not ordered after the
    // non-blocking stream: it still sees the array's first content.
    EXPECT_TRUE(std::isnan(readArray(array, width, height)[0].x));
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    std::vector<float4> back = readArray(array, width, height);
    for (size_t i = 0; i < image.size(); ++i) EXPECT_TRUE(sameFloat4(back[i], image[i])) << i;

    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST_F(DeviceTest, DeferredKernelsRunAtTheirStreamsSynchronisation) {
    ct::setDeferred(true);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    const int width = 3, height = 3;
    cudaArray_t source = makeArray(width, height, patternImage(width, height));
    cudaArray_t target = makeArray(width, height, std::vector<float4>(width * height));
    cudaResourceDesc res = arrayResource(source), out = arrayResource(target);
    cudaTextureDesc desc = textureDesc(cudaAddressModeClamp, cudaFilterModePoint, true);
    cudaTextureObject_t tex = 0;
    cudaSurfaceObject_t surf = 0;
    ASSERT_EQ(cudaCreateTextureObject(&tex, &res, &desc, nullptr), cudaSuccess);
    ASSERT_EQ(cudaCreateSurfaceObject(&surf, &out), cudaSuccess);

    ASSERT_EQ(launchCopyTexture(tex, surf, width, height, 1.0f, stream), cudaSuccess);
    EXPECT_EQ(readArray(target, width, height)[4].x, 0.0f);  // not run yet
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(readArray(target, width, height)[4].x, pattern(1, 1).x);

    cudaDestroySurfaceObject(surf);
    cudaDestroyTextureObject(tex);
    cudaFreeArray(source);
    cudaFreeArray(target);
    cudaStreamDestroy(stream);
}

TEST_F(DeviceTest, DeferredSynchronisationWaitsForWorkAnotherThreadIsRunning) {
    ct::setDeferred(true);
    g_kernelStarted = false;
    g_kernelReleased = false;
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    int* out = nullptr;
    ASSERT_EQ(cudaMallocManaged(reinterpret_cast<void**>(&out), sizeof(int)), cudaSuccess);
    *out = 0;
    ASSERT_EQ(va::launchKernel<heldKernel>(dim3(1), dim3(1), 0, stream, out, 7), cudaSuccess);

    // One thread's device synchronisation takes the kernel and runs it ...
    std::thread device([] { EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess); });
    while (!g_kernelStarted) std::this_thread::yield();
    // ... while another synchronises the kernel's stream: it must not return first.
    std::atomic<int> seen{-1};
    std::thread waiter([&] {
        EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
        seen = *out;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_kernelReleased = true;
    waiter.join();
    device.join();
    EXPECT_EQ(seen, 7);

    EXPECT_EQ(cudaFree(out), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST_F(DeviceTest, DeferredBlockingStreamWaitsForTheLegacyStreamAndItsPredecessors) {
    // Blocking stream A fills a buffer; the legacy stream copies it on; blocking
    // stream B copies that on. Synchronising B runs the whole chain, as the
    // legacy stream waits for A's earlier work and B for the legacy stream's.
    ct::setDeferred(true);
    cudaStream_t a = nullptr, b = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&a, cudaStreamDefault), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&b, cudaStreamDefault), cudaSuccess);
    const int value = 42;
    int* buffers[3] = {};
    for (int*& buffer : buffers) {
        ASSERT_EQ(cudaMallocManaged(reinterpret_cast<void**>(&buffer), sizeof(int)), cudaSuccess);
        *buffer = 0;
    }
    ASSERT_EQ(cudaMemcpyAsync(buffers[0], &value, sizeof(int), cudaMemcpyHostToDevice, a), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(buffers[1], buffers[0], sizeof(int), cudaMemcpyDeviceToDevice, 0), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(buffers[2], buffers[1], sizeof(int), cudaMemcpyDeviceToDevice, b), cudaSuccess);
    EXPECT_EQ(*buffers[2], 0);  // nothing ran yet
    ASSERT_EQ(cudaStreamSynchronize(b), cudaSuccess);
    EXPECT_EQ(*buffers[2], 42);

    for (int* buffer : buffers) EXPECT_EQ(cudaFree(buffer), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(a), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(b), cudaSuccess);
}

// A stream that waits for an event runs, at its synchronisation, the work
// issued before the event's recording on the event's stream, and no later
// work of that stream. Without the wait, two non-blocking streams are not
// ordered at all.
TEST_F(DeviceTest, DeferredWaitForAnEventOrdersOneStreamAfterAnother) {
    ct::setDeferred(true);
    cudaStream_t producer = nullptr, consumer = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&producer, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&consumer, cudaStreamNonBlocking), cudaSuccess);
    cudaEvent_t ready = nullptr, never = nullptr;
    ASSERT_EQ(cudaEventCreate(&ready), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&never), cudaSuccess);
    int* buffers[3] = {};
    for (int*& buffer : buffers) {
        ASSERT_EQ(cudaMallocManaged(reinterpret_cast<void**>(&buffer), sizeof(int)), cudaSuccess);
        *buffer = 0;
    }
    const int first = 7, later = 9;
    auto copyOn = [](cudaStream_t stream, int* to, const int* from) {
        return cudaMemcpyAsync(to, from, sizeof(int), cudaMemcpyDefault, stream);
    };

    // Unordered: the consumer's copy reads the buffer before the producer fills it.
    ASSERT_EQ(copyOn(producer, buffers[0], &first), cudaSuccess);
    ASSERT_EQ(copyOn(consumer, buffers[1], buffers[0]), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(consumer), cudaSuccess);
    EXPECT_EQ(*buffers[1], 0);
    ASSERT_EQ(cudaStreamSynchronize(producer), cudaSuccess);
    *buffers[0] = 0;

    // Ordered by the event; the producer's work after the recording stays queued.
    ASSERT_EQ(copyOn(producer, buffers[0], &first), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(ready, producer), cudaSuccess);
    ASSERT_EQ(copyOn(producer, buffers[2], &later), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(consumer, ready, 0), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(consumer, never, 0), cudaSuccess);  // never recorded: no wait
    ASSERT_EQ(copyOn(consumer, buffers[1], buffers[0]), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(consumer), cudaSuccess);
    EXPECT_EQ(*buffers[1], 7);
    EXPECT_EQ(*buffers[2], 0);
    ASSERT_EQ(cudaStreamSynchronize(producer), cudaSuccess);
    EXPECT_EQ(*buffers[2], 9);

    EXPECT_EQ(cudaStreamWaitEvent(consumer, ready, 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamWaitEvent(consumer, reinterpret_cast<cudaEvent_t>(&buffers), 0),
              cudaErrorInvalidResourceHandle);
    cudaGetLastError();
    for (int* buffer : buffers) EXPECT_EQ(cudaFree(buffer), cudaSuccess);
    for (cudaEvent_t event : {ready, never}) EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
    for (cudaStream_t stream : {producer, consumer}) EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// cudaStreamPerThread is each thread's own stream: synchronising it on one
// thread leaves another thread's work queued. Like the runtime's per-thread
// default stream it is ordered with the legacy stream.
TEST_F(DeviceTest, PerThreadStreamBelongsToItsThread) {
    ct::setDeferred(true);
    int* buffers[2] = {};
    for (int*& buffer : buffers) {
        ASSERT_EQ(cudaMallocManaged(reinterpret_cast<void**>(&buffer), sizeof(int)), cudaSuccess);
        *buffer = 0;
    }
    const int value = 5;
    auto queueOnPerThread = [&](int* to) {
        return cudaMemcpyAsync(to, &value, sizeof(int), cudaMemcpyHostToDevice, cudaStreamPerThread);
    };

    ASSERT_EQ(queueOnPerThread(buffers[0]), cudaSuccess);
    std::thread other([&] {
        ASSERT_EQ(queueOnPerThread(buffers[1]), cudaSuccess);
        ASSERT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
        EXPECT_EQ(*buffers[1], 5);
        EXPECT_EQ(*buffers[0], 0);  // the first thread's stream is not this one
    });
    other.join();
    EXPECT_EQ(*buffers[0], 0);
    ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);  // the legacy stream waits for it
    EXPECT_EQ(*buffers[0], 5);

    EXPECT_EQ(cudaStreamDestroy(cudaStreamPerThread), cudaErrorInvalidResourceHandle);
    cudaGetLastError();
    for (int* buffer : buffers) EXPECT_EQ(cudaFree(buffer), cudaSuccess);
}
