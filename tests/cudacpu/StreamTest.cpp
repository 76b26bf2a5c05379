// Streams, events and the deferred mode.
#include <cmath>
#include <cstring>

#include "CopyTextureKernel.h"
#include "DeviceFixture.h"

namespace ct = cudacpu::testing;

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
