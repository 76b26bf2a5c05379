// Kernels sample through each worker's object cache and an inline path for
// clamped textures; a fetch outside a launch takes the runtime library's
// general path. Both must give the same bits for every mode and coordinate, for
// any worker count, and a kernel may use more objects than the cache holds.
#include <cmath>
#include <cstring>
#include <limits>

#include "DeviceFixture.h"

namespace ct = cudacpu::testing;

namespace {

__global__ void sampleManyKernel(const cudaTextureObject_t* textures, int textureCount, const float2* coords,
                                 float4* out, int count) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= count) return;
    for (int k = 0; k < textureCount; ++k)
        out[size_t(i) * textureCount + k] = tex2D<float4>(textures[k], coords[i].x, coords[i].y);
}

template <class T>
__global__ void writeOneKernel(cudaSurfaceObject_t surf, int x, int y, T value,
                               cudaSurfaceBoundaryMode mode) {
    surf2Dwrite(value, surf, x, y, mode);
}

bool sameBits(const float4& a, const float4& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Coordinates that reach every branch of addressing and weighting: texel
// centres and edges, fractions on and between the 1/256 steps, just outside
// the texture, far outside it, and the non-finite values.
std::vector<float2> awkwardCoords(int width, int height, bool normalized) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> xs = {-0.0f,
                             0.0f,
                             0.5f,
                             1.0f,
                             1.25f,
                             1.5f + 1.0f / 3.0f,
                             2.0f + 1.0f / 512.0f,
                             -0.5f,
                             -1.0f,
                             -1.7f,
                             -3.3f,
                             float(width) - 0.5f,
                             float(width),
                             float(width) + 0.4f,
                             float(width) + 7.9f,
                             1.0e9f,
                             1.5e9f,
                             -1.0e9f,
                             -2.0e10f,
                             inf,
                             -inf,
                             nan};
    for (int i = 0; i < 40; ++i) xs.push_back(-2.0f + i * 0.23f + i * i * 0.0071f);
    std::vector<float2> coords;
    for (size_t i = 0; i < xs.size(); ++i)
        for (size_t j = 0; j < xs.size(); j += 3) {
            float x = xs[i], y = xs[(i + j) % xs.size()] * float(height) / float(width);
            coords.push_back(normalized ? make_float2(x / float(width), y / float(height))
                                        : make_float2(x, y));
        }
    return coords;
}

// The pattern image with a NaN, infinities and a negative zero in it, so that
// zero weights must keep them out and signs must survive.
std::vector<float4> awkwardImage(int width, int height) {
    std::vector<float4> pixels = patternImage(width, height);
    pixels[1] = make_float4(std::numeric_limits<float>::quiet_NaN(), -0.0f, 1.0f, 2.0f);
    pixels[size_t(width) + 2] = make_float4(std::numeric_limits<float>::infinity(), -0.0f, -1.0f, 0.0f);
    pixels[size_t(width) * (height - 1)] =
        make_float4(-std::numeric_limits<float>::infinity(), 3.0f, -0.0f, 5.0f);
    return pixels;
}

// Samples every texture at every coordinate in one kernel; out[i * n + k] is
// coordinate i on texture k. The copy back returns `copyResult`.
std::vector<float4> sampleInKernel(const std::vector<cudaTextureObject_t>& textures,
                                   const std::vector<float2>& coords, cudaError_t copyResult = cudaSuccess) {
    const int count = int(coords.size()), n = int(textures.size());
    cudaTextureObject_t* deviceTextures = nullptr;
    float2* deviceCoords = nullptr;
    float4* deviceOut = nullptr;
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&deviceTextures), n * sizeof(cudaTextureObject_t)),
              cudaSuccess);
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&deviceCoords), count * sizeof(float2)), cudaSuccess);
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&deviceOut), size_t(count) * n * sizeof(float4)),
              cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(deviceTextures, textures.data(), n * sizeof(cudaTextureObject_t),
                              cudaMemcpyHostToDevice, 0),
              cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(deviceCoords, coords.data(), count * sizeof(float2), cudaMemcpyHostToDevice, 0),
              cudaSuccess);
    // Small blocks: many runs of blocks, so every worker resolves the objects.
    EXPECT_EQ(va::launchKernel<sampleManyKernel>(dim3((count + 15) / 16), dim3(16), 0, nullptr,
                                                 deviceTextures, n, deviceCoords, deviceOut, count),
              cudaSuccess);
    std::vector<float4> out(size_t(count) * n);
    EXPECT_EQ(cudaMemcpyAsync(out.data(), deviceOut, out.size() * sizeof(float4), cudaMemcpyDeviceToHost, 0),
              copyResult);
    cudaFree(deviceTextures);
    cudaFree(deviceCoords);
    cudaFree(deviceOut);
    return out;
}

}  // namespace

TEST_F(DeviceTest, KernelFetchesMatchTheGeneralPathBitForBit) {
    const int width = 7, height = 5;
    cudaArray_t array = makeArray(width, height, awkwardImage(width, height));
    // The same pixels as pitch-linear memory with padded rows.
    const size_t pitch = 128;
    void* linear = nullptr;
    ASSERT_EQ(cudaMalloc(&linear, pitch * height), cudaSuccess);
    std::vector<float4> image = awkwardImage(width, height);
    ASSERT_EQ(cudaMemcpy2DAsync(linear, pitch, image.data(), width * sizeof(float4), width * sizeof(float4),
                                height, cudaMemcpyHostToDevice, 0),
              cudaSuccess);
    cudaResourceDesc pitchRes{};
    pitchRes.resType = cudaResourceTypePitch2D;
    pitchRes.res.pitch2D.devPtr = linear;
    pitchRes.res.pitch2D.desc = cudaCreateChannelDesc<float4>();
    pitchRes.res.pitch2D.width = width;
    pitchRes.res.pitch2D.height = height;
    pitchRes.res.pitch2D.pitchInBytes = pitch;

    const cudaTextureAddressMode modes[] = {cudaAddressModeClamp, cudaAddressModeWrap, cudaAddressModeMirror,
                                            cudaAddressModeBorder};
    for (bool normalized : {false, true}) {
        // Every mode and filter, and mixed modes per axis, in one kernel.
        std::vector<cudaTextureObject_t> textures;
        for (bool pitchLinear : {false, true})
            for (cudaTextureFilterMode filter : {cudaFilterModePoint, cudaFilterModeLinear})
                for (cudaTextureAddressMode mode : modes)
                    for (cudaTextureAddressMode other :
                         {mode,
                          mode == cudaAddressModeClamp ? cudaAddressModeBorder : cudaAddressModeClamp}) {
                        cudaTextureDesc desc = textureDesc(mode, filter, normalized);
                        desc.addressMode[1] = other;
                        desc.borderColor[0] = -7.0f;
                        desc.borderColor[3] = 0.5f;
                        cudaResourceDesc res = pitchLinear ? pitchRes : arrayResource(array);
                        cudaTextureObject_t tex = 0;
                        ASSERT_EQ(cudaCreateTextureObject(&tex, &res, &desc, nullptr), cudaSuccess);
                        textures.push_back(tex);
                    }
        const std::vector<float2> coords = awkwardCoords(width, height, normalized);
        std::vector<float4> expected(coords.size() * textures.size());
        for (size_t i = 0; i < coords.size(); ++i)
            for (size_t k = 0; k < textures.size(); ++k)
                expected[i * textures.size() + k] = tex2D<float4>(textures[k], coords[i].x, coords[i].y);
        for (unsigned workers : {1u, 3u, 8u}) {
            ct::setWorkerThreads(workers);
            std::vector<float4> got = sampleInKernel(textures, coords);
            ASSERT_EQ(got.size(), expected.size());
            for (size_t i = 0; i < got.size(); ++i) {
                const float2 c = coords[i / textures.size()];
                ASSERT_TRUE(sameBits(got[i], expected[i]))
                    << "workers " << workers << " normalized " << normalized << " texture "
                    << i % textures.size() << " at " << c.x << "," << c.y << ": " << got[i].x << " vs "
                    << expected[i].x;
            }
        }
        ct::setWorkerThreads(0);
        for (cudaTextureObject_t tex : textures) EXPECT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);
    }
    EXPECT_EQ(cudaFree(linear), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

TEST_F(DeviceTest, ABadHandleAmongGoodOnesFaultsWhileTheOthersStillSample) {
    // Entries name live textures 0 to 4 (five fill the cache of a run of
    // blocks, which holds four per kind, so that handle 0 after them meets no
    // unused entry), or a bad handle: -1 for 0, -2 for one never made.
    const std::vector<std::vector<int>> cases = {{0, -2, 0}, {0, -1, 1}, {0, 1, 2, 3, 4, -1, 0}};
    const int width = 4, height = 4;
    const std::vector<float2> coords = {make_float2(2.5f, 1.5f)};
    for (const std::vector<int>& entries : cases) {
        SCOPED_TRACE(testing::Message() << entries.size() << " textures");
        cudaArray_t array = makeArray(width, height, patternImage(width, height));
        cudaResourceDesc res = arrayResource(array);
        const cudaTextureDesc desc = textureDesc(cudaAddressModeClamp, cudaFilterModePoint, false);
        std::vector<cudaTextureObject_t> good(5);
        for (cudaTextureObject_t& tex : good)
            ASSERT_EQ(cudaCreateTextureObject(&tex, &res, &desc, nullptr), cudaSuccess);
        std::vector<cudaTextureObject_t> textures;
        for (int entry : entries)
            textures.push_back(entry >= 0 ? good[size_t(entry)] : entry == -1 ? 0 : 0xdeadbeefull);
        const std::vector<float4> out = sampleInKernel(textures, coords, cudaErrorIllegalAddress);
        for (size_t k = 0; k < entries.size(); ++k)
            EXPECT_TRUE(sameFloat4(out[k], entries[k] < 0 ? make_float4(0, 0, 0, 0) : pattern(2, 1))) << k;
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
        cudacpu::testing::resetDevice();  // releases the textures and the array of the faulted context
    }
}

TEST_F(DeviceTest, KernelSurfaceAccessesMatchTheGeneralPath) {
    // Element sizes 4, 8 and 16 at places inside, past the edges in zero and
    // clamp mode, on a 3 x 2 float4 surface (48-byte rows).
    struct Access {
        int x, y;
        cudaSurfaceBoundaryMode mode;
    };
    const Access accesses[] = {{0, 0, cudaBoundaryModeTrap},   {16, 1, cudaBoundaryModeTrap},
                               {32, 1, cudaBoundaryModeTrap},  {48, 0, cudaBoundaryModeZero},
                               {-16, 1, cudaBoundaryModeZero}, {48, 0, cudaBoundaryModeClamp},
                               {64, 5, cudaBoundaryModeClamp}, {-32, -3, cudaBoundaryModeClamp}};
    auto run = [&](bool inKernel) {
        cudaArray_t array = makeArray(3, 2, std::vector<float4>(6, make_float4(0, 0, 0, 0)));
        cudaResourceDesc res = arrayResource(array);
        cudaSurfaceObject_t surf = 0;
        EXPECT_EQ(cudaCreateSurfaceObject(&surf, &res), cudaSuccess);
        float value = 1.0f;
        for (const Access& a : accesses) {
            const float4 v4 = make_float4(value, value + 1, value + 2, value + 3);
            const float2 v2 = make_float2(value + 4, value + 5);
            const float v1 = value + 6;
            value += 10;
            if (inKernel) {
                EXPECT_EQ((va::launchKernel<writeOneKernel<float4>>(dim3(1), dim3(1), 0, nullptr, surf, a.x,
                                                                    a.y, v4, a.mode)),
                          cudaSuccess);
                EXPECT_EQ((va::launchKernel<writeOneKernel<float2>>(dim3(1), dim3(1), 0, nullptr, surf,
                                                                    a.x + 8, a.y, v2, a.mode)),
                          cudaSuccess);
                EXPECT_EQ((va::launchKernel<writeOneKernel<float>>(dim3(1), dim3(1), 0, nullptr, surf,
                                                                   a.x + 4, a.y, v1, a.mode)),
                          cudaSuccess);
            } else {
                surf2Dwrite(v4, surf, a.x, a.y, a.mode);
                surf2Dwrite(v2, surf, a.x + 8, a.y, a.mode);
                surf2Dwrite(v1, surf, a.x + 4, a.y, a.mode);
            }
        }
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        std::vector<float4> pixels = readArray(array, 3, 2);
        EXPECT_EQ(cudaDestroySurfaceObject(surf), cudaSuccess);
        EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
        return pixels;
    };
    const std::vector<float4> general = run(false), kernel = run(true);
    for (size_t i = 0; i < general.size(); ++i) EXPECT_TRUE(sameBits(kernel[i], general[i])) << i;
}

TEST_F(DeviceTest, SurfaceAccessesThroughAHandleThatDoesNotExistFault) {
    // Whatever the boundary mode or alignment, a bad handle is an illegal
    // address, also handle 0 as the first object a run of blocks sees.
    struct Case {
        cudaSurfaceObject_t handle;
        int x;
        cudaSurfaceBoundaryMode mode;
    };
    const Case cases[] = {{0, 0, cudaBoundaryModeZero},
                          {0, 8, cudaBoundaryModeTrap},
                          {0, 1 << 20, cudaBoundaryModeClamp},
                          {0xdeadbeefull, 0, cudaBoundaryModeZero}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "handle " << c.handle << " x " << c.x << " mode " << c.mode);
        EXPECT_EQ(writeSurface(c.handle, c.x, 0, make_float4(1, 2, 3, 4), c.mode), cudaSuccess);
        EXPECT_EQ(cudaStreamSynchronize(0), cudaErrorIllegalAddress);
        ct::resetDevice();
    }
}
