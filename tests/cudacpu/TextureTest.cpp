// Texture fetching: exact texels at pixel centres, linear weights, address
// modes, pitch-2D views and their alignment rules, and bad handles.
#include <cstring>
#include <functional>

#include "DeviceFixture.h"

namespace {

// A texture over an array of the pattern image, released by the destructor.
class ArrayTexture {
  public:
    // EXPECT rather than ASSERT, as GoogleTest's fatal assertions return from the function and
    // cannot be used in a constructor.
    ArrayTexture(int width, int height, const cudaTextureDesc& desc) {
        array_ = makeArray(width, height, patternImage(width, height));
        cudaResourceDesc res = arrayResource(array_);
        EXPECT_EQ(cudaCreateTextureObject(&tex_, &res, &desc, nullptr), cudaSuccess);
    }
    // The texture goes first, so that it never refers to an array that is already freed.
    ~ArrayTexture() {
        cudaDestroyTextureObject(tex_);
        cudaFreeArray(array_);
    }
    cudaTextureObject_t get() const { return tex_; }

  private:
    cudaArray_t array_ = nullptr;
    cudaTextureObject_t tex_ = 0;
};

}  // namespace

TEST_F(DeviceTest, PixelCentresReturnTheTexelsExactly) {
    const int width = 5, height = 3;
    for (cudaTextureFilterMode filter : {cudaFilterModePoint, cudaFilterModeLinear}) {
        for (bool normalized : {false, true}) {
            ArrayTexture tex(width, height, textureDesc(cudaAddressModeClamp, filter, normalized));
            std::vector<float2> coords;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    coords.push_back(normalized ? make_float2((x + 0.5f) / width, (y + 0.5f) / height)
                                                : make_float2(x + 0.5f, y + 0.5f));
            // The samples keep the order of `coords`, row by row, which is why y * width + x finds
            // them again below.
            std::vector<float4> samples = sampleTexture(tex.get(), coords);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    EXPECT_TRUE(sameFloat4(samples[size_t(y) * width + x], pattern(x, y)))
                        << "filter " << filter << " normalized " << normalized << " at " << x << "," << y;
        }
    }
}

TEST_F(DeviceTest, LinearFilteringUsesWeightsWithEightFractionalBits) {
    ArrayTexture tex(5, 3, textureDesc(cudaAddressModeClamp, cudaFilterModeLinear, false));
    // x = 1.5 + 1/3: between texels 1 and 2 with weight 1/3, stored as 85/256.
    // y = 1.0: halfway between rows 0 and 1.
    std::vector<float4> s = sampleTexture(tex.get(), {make_float2(1.5f + 1.0f / 3.0f, 1.0f)});
    // 1/3 * 256 = 85.33, which is kept as 85. The pattern's x is the column here, so the blend of
    // texels 1 and 2 gives 1 + 85/256 = 1.33203.
    const float a = 85.0f / 256.0f;
    const float expectedX = (1 - a) * 1.0f + a * 2.0f;
    EXPECT_FLOAT_EQ(s[0].x, expectedX);
    EXPECT_FLOAT_EQ(s[0].y, 0.5f);
    // 1.33333 lies about 0.0013 from the quantised result, far more than EXPECT_FLOAT_EQ above
    // would let through, so the two checks tell the weights apart.
    EXPECT_NE(s[0].x, 1.0f + 1.0f / 3.0f);  // not the unquantised weight
    // Point sampling at the same place takes texel (1, 1), no half-texel offset.
    ArrayTexture point(5, 3, textureDesc(cudaAddressModeClamp, cudaFilterModePoint, false));
    EXPECT_TRUE(sameFloat4(sampleTexture(point.get(), {make_float2(1.99f, 1.0f)})[0], pattern(1, 1)));
}

TEST_F(DeviceTest, AddressModesPickTheDocumentedTexels) {
    // A 4 x 1 texture whose texel i has x = i; point sampling with normalised
    // coordinates, so u * 4 selects the texel index before addressing.
    struct Case {
        cudaTextureAddressMode mode;
        bool normalized;
        float u;
        float expectedX;  // -7 = the border colour
    };
    // The texel index is floor(u * 4), then the mode maps it into 0..3. Wrap takes it modulo 4: u
    // = -0.1 gives -1 and so 3, u = 2.6 gives 10 and so 2. Mirror reflects at the edges and
    // repeats the edge texel: u = 1.1 gives 4 and so 3, u = 1.3 gives 5 and so 2, u = -0.3 gives
    // -2 and so 1. Border replaces an index outside the range, so -0.01 already counts as outside,
    // while 0.99 gives 3.
    const Case cases[] = {
        {cudaAddressModeClamp, true, -0.1f, 0},
        {cudaAddressModeClamp, true, 1.2f, 3},
        {cudaAddressModeWrap, true, 1.1f, 0},
        {cudaAddressModeWrap, true, -0.1f, 3},
        {cudaAddressModeWrap, true, 2.6f, 2},
        {cudaAddressModeMirror, true, 1.1f, 3},
        {cudaAddressModeMirror, true, 1.3f, 2},
        {cudaAddressModeMirror, true, -0.1f, 0},
        {cudaAddressModeMirror, true, -0.3f, 1},
        {cudaAddressModeBorder, true, 1.1f, -7},
        {cudaAddressModeBorder, true, -0.01f, -7},
        {cudaAddressModeBorder, true, 0.99f, 3},
        // Wrap and mirror apply to normalised coordinates only; otherwise they clamp.
        {cudaAddressModeWrap, false, 5.5f, 3},
        {cudaAddressModeMirror, false, -2.0f, 0},
    };
    for (const Case& c : cases) {
        cudaTextureDesc desc = textureDesc(c.mode, cudaFilterModePoint, c.normalized);
        // Only x is compared, and the texels have x from 0 to 3, so -7 can come from the border
        // alone.
        desc.borderColor[0] = -7;
        ArrayTexture tex(4, 1, desc);
        // u is a normalised coordinate, or a texel coordinate when not normalised.
        float4 s = sampleTexture(tex.get(), {make_float2(c.u, 0.5f)})[0];
        EXPECT_EQ(s.x, c.expectedX) << "mode " << c.mode << " normalized " << c.normalized << " u " << c.u;
    }

    // Linear wrap at u = 0 blends the last and the first texel equally.
    ArrayTexture wrap(4, 1, textureDesc(cudaAddressModeWrap, cudaFilterModeLinear, true));
    // 0 * 4 - 0.5 = -0.5 lies halfway between texel -1, which wraps to 3, and texel 0: 0.5 * 3 +
    // 0.5 * 0 = 1.5.
    EXPECT_FLOAT_EQ(sampleTexture(wrap.get(), {make_float2(0.0f, 0.5f)})[0].x, 1.5f);

    // Linear filtering at the left edge blends texel 0 with the border colour.
    cudaTextureDesc desc = textureDesc(cudaAddressModeBorder, cudaFilterModeLinear, false);
    // The expected value below counts on a border alpha of zero, so it is set here and not left to
    // the helper.
    desc.borderColor[3] = 0.0f;
    ArrayTexture border(4, 1, desc);
    float4 s = sampleTexture(border.get(), {make_float2(0.0f, 0.5f)})[0];
    // x = 0 lies half a texel left of the first centre, so border and texel 0 weigh 0.5 each; y =
    // 0.5 is the centre of the only row and adds no blending.
    EXPECT_FLOAT_EQ(s.w, 0.5f * pattern(0, 0).w);
}

TEST_F(DeviceTest, PitchTexturesReadPaddedRowsAndEnforceAlignment) {
    const int width = 5, height = 4;
    const size_t pitch = 128;  // 80 bytes of pixels, padded to a multiple of 32
    unsigned char* device = nullptr;
    // The image takes 128 * 4 = 512 bytes. The other 1024 give the refused views below room for
    // their shifted bases.
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), pitch * height + 1024), cudaSuccess);
    std::vector<float4> image = patternImage(width, height);
    ASSERT_EQ(cudaMemcpy2DAsync(device, pitch, image.data(), width * sizeof(float4), width * sizeof(float4),
                                height, cudaMemcpyHostToDevice, 0),
              cudaSuccess);

    // Only base and pitch vary; format and extent stay those of the image, so a refusal comes down
    // to these two arguments.
    auto pitchResource = [&](void* base, size_t rowBytes) {
        cudaResourceDesc res{};
        res.resType = cudaResourceTypePitch2D;
        res.res.pitch2D.devPtr = base;
        res.res.pitch2D.desc = cudaCreateChannelDesc<float4>();
        res.res.pitch2D.width = width;
        res.res.pitch2D.height = height;
        res.res.pitch2D.pitchInBytes = rowBytes;
        return res;
    };
    const cudaTextureDesc desc = textureDesc(cudaAddressModeClamp, cudaFilterModeLinear, true);
    cudaResourceDesc res = pitchResource(device, pitch);
    cudaTextureObject_t tex = 0;
    ASSERT_EQ(cudaCreateTextureObject(&tex, &res, &desc, nullptr), cudaSuccess);
    std::vector<float2> coords;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            coords.push_back(make_float2((x + 0.5f) / width, (y + 0.5f) / height));
    std::vector<float4> samples = sampleTexture(tex, coords);
    for (size_t i = 0; i < image.size(); ++i) EXPECT_TRUE(sameFloat4(samples[i], image[i])) << i;
    EXPECT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);

    std::vector<unsigned char> host(pitch * height + 1024);
    struct Refused {
        const char* what;
        cudaResourceDesc res;
        cudaError_t error;
    };
    // The sizes are picked to break one rule at a time. A base at 256 still leaves room for its
    // 512 bytes of rows. A pitch of 112 holds the 80-byte row but is 3.5 * 32, while 64 is a
    // multiple of 32 but shorter than the row. From offset 1024 only 512 of the 1536 bytes remain,
    // room for one row of pitch 512 and not for four.
    const Refused refused[] = {
        {"base not aligned to 512", pitchResource(device + 256, pitch), cudaErrorInvalidValue},
        {"pitch not a multiple of 32", pitchResource(device, 96 + 16), cudaErrorInvalidPitchValue},
        {"pitch below the row", pitchResource(device, 64), cudaErrorInvalidPitchValue},
        {"rows past the allocation", pitchResource(device + 1024, 512), cudaErrorInvalidValue},
        {"plain host memory", pitchResource(host.data(), pitch), cudaErrorInvalidValue},
    };
    for (const Refused& r : refused) {
        cudaTextureObject_t t = 0;
        EXPECT_EQ(cudaCreateTextureObject(&t, &r.res, &desc, nullptr), r.error) << r.what;
        // A refused creation must leave the caller's handle as it was, at zero.
        EXPECT_EQ(t, 0u) << r.what;
    }
    cudaGetLastError();
    EXPECT_EQ(cudaFree(device), cudaSuccess);
}

// Pitch-2D views are limited as on compute capability 7.5: at most 65000
// rows and a pitch of at most 2097120 bytes.
TEST_F(DeviceTest, PitchTexturesBeyondTheDeviceExtentsAreRefused) {
    // Enough for the largest case, 2 rows of 2097152 bytes, so the refusals come from the extents
    // and not from the size of the allocation.
    const size_t bytes = 2 * size_t(2097152);
    unsigned char* device = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), bytes), cudaSuccess);
    const cudaTextureDesc desc = textureDesc(cudaAddressModeClamp, cudaFilterModePoint, false);
    const struct {
        size_t height, pitch;
        cudaError_t expected;
    } cases[] = {
        {65000, 32, cudaSuccess},
        {65001, 32, cudaErrorInvalidValue},
        {2, 2097120, cudaSuccess},
        {2, 2097152, cudaErrorInvalidValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " rows of " + std::to_string(c.pitch));
        cudaResourceDesc res{};
        res.resType = cudaResourceTypePitch2D;
        res.res.pitch2D.devPtr = device;
        res.res.pitch2D.desc = cudaCreateChannelDesc<float4>();
        // One pixel is 16 bytes, so even the smallest pitch of 32 holds the row.
        res.res.pitch2D.width = 1;
        res.res.pitch2D.height = c.height;
        res.res.pitch2D.pitchInBytes = c.pitch;
        cudaTextureObject_t tex = 0;
        EXPECT_EQ(cudaCreateTextureObject(&tex, &res, &desc, nullptr), c.expected);
        // After a refusal `tex` is still zero, and destroying the zero handle has to succeed.
        EXPECT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);
    }
    cudaGetLastError();
    EXPECT_EQ(cudaFree(device), cudaSuccess);
}

// The uchar4 array itself can be allocated; it is the texture creation that turns the format down.
TEST_F(DeviceTest, OnlyFloat4TexturesAreCreated) {
    cudaChannelFormatDesc desc = cudaCreateChannelDesc<uchar4>();
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaMallocArray(&array, &desc, 4, 4), cudaSuccess);
    cudaResourceDesc res = arrayResource(array);
    cudaTextureDesc tex = textureDesc(cudaAddressModeClamp, cudaFilterModePoint, false);
    cudaTextureObject_t t = 0;
    EXPECT_EQ(cudaCreateTextureObject(&t, &res, &tex, nullptr), cudaErrorInvalidChannelDescriptor);
    cudaGetLastError();
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

TEST_F(DeviceTest, SamplingATextureThatDoesNotExistFaultsAtTheNextSynchronisation) {
    struct Case {
        const char* what;
        // A function and not a ready handle: each pass of the loop ends with a device reset, so a
        // handle has to be made within its own pass.
        std::function<cudaTextureObject_t()> make;
    };
    const Case cases[] = {
        {"destroyed",
         [] {
             cudaTextureObject_t stale = 0;
             {
                 ArrayTexture tex(2, 2, textureDesc(cudaAddressModeClamp, cudaFilterModePoint, false));
                 stale = tex.get();
             }
             // The inner scope has already destroyed the texture. A second destruction is an
             // error, unlike that of the zero handle, and reading the error here clears it before
             // the sampling starts.
             EXPECT_EQ(cudaDestroyTextureObject(stale), cudaErrorInvalidValue);
             EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
             return stale;
         }},
        {"zero", [] { return cudaTextureObject_t(0); }},
        {"never made", [] { return cudaTextureObject_t(0xdeadbeefcafeull); }},
        {"over freed memory",
         [] {
             void* buffer = nullptr;
             EXPECT_EQ(cudaMalloc(&buffer, 4 * 32), cudaSuccess);
             cudaResourceDesc res{};
             res.resType = cudaResourceTypePitch2D;
             res.res.pitch2D.devPtr = buffer;
             res.res.pitch2D.desc = cudaCreateChannelDesc<float4>();
             res.res.pitch2D.width = 2;
             res.res.pitch2D.height = 4;
             res.res.pitch2D.pitchInBytes = 32;
             cudaTextureDesc desc = textureDesc(cudaAddressModeClamp, cudaFilterModePoint, false);
             cudaTextureObject_t tex = 0;
             EXPECT_EQ(cudaCreateTextureObject(&tex, &res, &desc, nullptr), cudaSuccess);
             // The texture object outlives its memory, so here the handle itself is still known
             // and the fault comes from the freed buffer behind it.
             EXPECT_EQ(cudaFree(buffer), cudaSuccess);
             return tex;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cudaTextureObject_t bad = c.make();
        // The launch succeeds and the sample reads zero; the fault shows at the
        // next synchronising call, the copy back to pageable memory, and then sticks.
        std::vector<float4> s = sampleTexture(bad, {make_float2(0.5f, 0.5f)}, cudaErrorIllegalAddress);
        EXPECT_TRUE(sameFloat4(s[0], make_float4(0, 0, 0, 0)));
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
        EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
        // Reading an ordinary error resets it to success; the second read shows that this one
        // stays.
        EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
        void* more = nullptr;
        EXPECT_EQ(cudaMalloc(&more, 16), cudaErrorIllegalAddress);
        cudacpu::testing::resetDevice();  // a faulted context only comes back through a reset
    }
}
