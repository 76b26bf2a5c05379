// Copies of every kind, the refused ones, and the bytes counted per kind.
#include <cstring>

#include "DeviceFixture.h"

namespace ct = cudacpu::testing;

namespace {

// The memory on either side of a copy. The type, together with the requested kind, decides whether
// the runtime accepts the copy.
enum class Memory { Pageable, Pinned, Device, Managed };

const char* name(Memory m) {
    switch (m) {
        case Memory::Pageable:
            return "pageable";
        case Memory::Pinned:
            return "pinned";
        case Memory::Device:
            return "device";
        case Memory::Managed:
            return "managed";
    }
    // Reached only for a value outside the enumerators; it gives every path a return value.
    return "?";
}

// One buffer of 64 bytes of the given memory type, released by the destructor.
class Buffer {
  public:
    // Pageable and pinned buffers use the array inside the object, so ptr_ may point into the
    // object itself. A Buffer must therefore not be copied: the copy would point into the original
    // and release the same memory again.
    explicit Buffer(Memory m) : memory_(m) {
        switch (m) {
            case Memory::Pageable:
                ptr_ = host_;
                break;
            case Memory::Pinned:
                ptr_ = host_;
                EXPECT_EQ(cudaHostRegister(ptr_, sizeof host_, cudaHostRegisterDefault), cudaSuccess);
                break;
            case Memory::Device:
                EXPECT_EQ(cudaMalloc(&ptr_, sizeof host_), cudaSuccess);
                break;
            case Memory::Managed:
                EXPECT_EQ(cudaMallocManaged(&ptr_, sizeof host_), cudaSuccess);
                break;
        }
    }
    ~Buffer() {
        // Pinned memory is only unregistered, because its storage belongs to the object; the
        // destructor body runs while host_ still exists. A pageable buffer has nothing to release.
        if (memory_ == Memory::Pinned) cudaHostUnregister(ptr_);
        if (memory_ == Memory::Device || memory_ == Memory::Managed) cudaFree(ptr_);
    }
    void* get() const { return ptr_; }

  private:
    Memory memory_;
    // Its size also sets the size of the device and managed allocations, so all buffers match.
    unsigned char host_[64] = {};
    void* ptr_ = nullptr;
};

}  // namespace

TEST_F(DeviceTest, CopyKindsAreCheckedAgainstThePointers) {
    using M = Memory;
    struct Case {
        M src, dst;
        cudaMemcpyKind kind;
        cudaError_t expected;
    };
    // Managed memory passes as the host or the device side, and pinned memory also passes as the
    // device side. Pageable memory is refused as a device side and device memory as a host side,
    // both with an invalid value. A kind outside the enumeration gets its own error, whatever the
    // pointers.
    const Case cases[] = {
        {M::Pageable, M::Device, cudaMemcpyHostToDevice, cudaSuccess},
        {M::Device, M::Pageable, cudaMemcpyDeviceToHost, cudaSuccess},
        {M::Device, M::Device, cudaMemcpyDeviceToDevice, cudaSuccess},
        {M::Pageable, M::Pageable, cudaMemcpyHostToHost, cudaSuccess},
        {M::Managed, M::Device, cudaMemcpyHostToDevice, cudaSuccess},
        {M::Managed, M::Device, cudaMemcpyDeviceToDevice, cudaSuccess},
        {M::Pinned, M::Device, cudaMemcpyDeviceToDevice, cudaSuccess},
        {M::Device, M::Pageable, cudaMemcpyDefault, cudaSuccess},
        {M::Device, M::Device, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {M::Pageable, M::Device, cudaMemcpyDeviceToDevice, cudaErrorInvalidValue},
        {M::Device, M::Pageable, cudaMemcpyDeviceToDevice, cudaErrorInvalidValue},
        {M::Pageable, M::Pageable, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {M::Device, M::Device, cudaMemcpyHostToHost, cudaErrorInvalidValue},
        {M::Device, M::Device, cudaMemcpyKind(7), cudaErrorInvalidMemcpyDirection},
    };
    for (const Case& c : cases) {
        Buffer src(c.src), dst(c.dst);
        std::memset(src.get(), 0, 64);  // every type here is host-addressable on the CPU
        // One marked byte tells a completed copy from a refused one, which must leave the
        // destination at 0.
        static_cast<unsigned char*>(src.get())[5] = 42;
        std::memset(dst.get(), 0, 64);
        SCOPED_TRACE(std::string(name(c.src)) + " -> " + name(c.dst) + " kind " +
                     std::to_string(int(c.kind)));
        EXPECT_EQ(cudaMemcpyAsync(dst.get(), src.get(), 64, c.kind, 0), c.expected);
        // A refusal is returned by the copy call itself and must not make the stream fail as well.
        EXPECT_EQ(cudaStreamSynchronize(0), cudaSuccess);
        EXPECT_EQ(static_cast<unsigned char*>(dst.get())[5], c.expected == cudaSuccess ? 42 : 0);
        // A later success does not clear the last error, so this read also resets it for the next
        // case.
        EXPECT_EQ(cudaGetLastError(), c.expected);
    }
}

TEST_F(DeviceTest, BytesCopiedAreCountedPerResolvedKind) {
    Buffer host(Memory::Pageable), device(Memory::Device), other(Memory::Device);
    ASSERT_EQ(cudaMemcpyAsync(device.get(), host.get(), 64, cudaMemcpyHostToDevice, 0), cudaSuccess);
    // Only the payload counts: 2 rows of 16 bytes make 32, although the rows lie 32 bytes apart.
    // The default kind is resolved from the pointers and counted as device to device.
    ASSERT_EQ(cudaMemcpy2DAsync(other.get(), 32, device.get(), 32, 16, 2, cudaMemcpyDefault, 0), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(host.get(), other.get(), 8, cudaMemcpyDefault, 0), cudaSuccess);
    EXPECT_EQ(ct::bytesCopied(cudaMemcpyHostToDevice), 64u);
    EXPECT_EQ(ct::bytesCopied(cudaMemcpyDeviceToDevice), 32u);
    EXPECT_EQ(ct::bytesCopied(cudaMemcpyDeviceToHost), 8u);
    EXPECT_EQ(ct::bytesCopied(cudaMemcpyHostToHost), 0u);
}

TEST_F(DeviceTest, ArrayCopiesHonourPitchesAndOffsets) {
    const int width = 5, height = 3;
    // Each row holds 5 pixels (80 bytes) in a pitch of 7 (112 bytes). The two spare pixels are -1,
    // which the pattern does not produce, so a copy that ignored the pitch would show them.
    const size_t paddedPitch = 7 * sizeof(float4);
    std::vector<float4> padded(7 * height, make_float4(-1, -1, -1, -1));
    std::vector<float4> image = patternImage(width, height);
    for (int y = 0; y < height; ++y)
        std::memcpy(&padded[size_t(y) * 7], &image[size_t(y) * width], width * sizeof(float4));

    cudaArray_t array = makeArray(width, height, {});
    ASSERT_EQ(cudaMemcpy2DToArray(array, 0, 0, padded.data(), paddedPitch, width * sizeof(float4), height,
                                  cudaMemcpyHostToDevice),
              cudaSuccess);
    std::vector<float4> back = readArray(array, width, height);
    for (size_t i = 0; i < image.size(); ++i) EXPECT_TRUE(sameFloat4(back[i], image[i])) << i;

    // A window: 2 x 2 elements at element (3, 1), into a padded device buffer, then back to the host.
    float4* device = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), paddedPitch * 2), cudaSuccess);
    // The column offset and width are in bytes, the row offset and height in rows: 3 * 16 = 48
    // bytes in, from row 1. The window ends at element (4, 2), the last one of the array.
    ASSERT_EQ(cudaMemcpy2DFromArrayAsync(device, paddedPitch, array, 3 * sizeof(float4), 1,
                                         2 * sizeof(float4), 2, cudaMemcpyDeviceToDevice, 0),
              cudaSuccess);
    std::vector<float4> window(7 * 2);
    ASSERT_EQ(cudaMemcpy2DAsync(window.data(), paddedPitch, device, paddedPitch, 2 * sizeof(float4), 2,
                                cudaMemcpyDeviceToHost, 0),
              cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
    // Rows are 7 elements apart in the host buffer too, so the window's second row starts at index
    // 7.
    EXPECT_TRUE(sameFloat4(window[0], pattern(3, 1)));
    EXPECT_TRUE(sameFloat4(window[1], pattern(4, 1)));
    EXPECT_TRUE(sameFloat4(window[7], pattern(3, 2)));

    struct Refused {
        const char* what;
        cudaError_t error;
        cudaError_t got;
    };
    const size_t row = width * sizeof(float4);
    std::vector<float4> host(16);
    // The calls run in order while this table is built. In numbers: a pitch of 64 is below the
    // 80-byte row; rows 2 and 3 exceed a height of 3; 16 + 80 = 96 bytes exceed the 80-byte array
    // row; and three pitched rows need 2 * 112 + 80 = 304 bytes of a 224-byte buffer.
    const Refused refused[] = {
        {"array as the host side of the kind", cudaErrorInvalidMemcpyDirection,
         cudaMemcpy2DToArray(array, 0, 0, host.data(), row, row, 1, cudaMemcpyDeviceToHost)},
        {"source pitch below the row width", cudaErrorInvalidPitchValue,
         cudaMemcpy2DToArray(array, 0, 0, host.data(), row - 16, row, 1, cudaMemcpyHostToDevice)},
        {"rows past the array's end", cudaErrorInvalidValue,
         cudaMemcpy2DToArray(array, 0, 2, padded.data(), paddedPitch, row, 2, cudaMemcpyHostToDevice)},
        {"columns past the array's end", cudaErrorInvalidValue,
         cudaMemcpy2DFromArray(host.data(), row, array, 16, 0, row, 1, cudaMemcpyDeviceToHost)},
        {"device buffer too small for the rows", cudaErrorInvalidValue,
         cudaMemcpy2DToArrayAsync(array, 0, 0, device, paddedPitch, row, 3, cudaMemcpyDeviceToDevice, 0)},
        {"device pointer named as host", cudaErrorInvalidValue,
         cudaMemcpy2DToArray(array, 0, 0, device, paddedPitch, row, 1, cudaMemcpyHostToDevice)},
    };
    for (const Refused& r : refused) EXPECT_EQ(r.got, r.error) << r.what;
    // Drops the error left pending by the refused calls.
    cudaGetLastError();

    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

// Copies of several megabytes run in pieces on the worker threads: every byte
// lands where one memmove puts it, for pitched rows, for a contiguous block and
// for ranges that overlap, whatever the worker count.
TEST_F(DeviceTest, LargeCopiesMatchOneMemmove) {
    const size_t width = 3000, height = 2000, pitch = 3008;  // 6 MB of rows
    std::vector<unsigned char> source(pitch * height);
    // Without i / 7 the bytes would repeat every 256; with it they repeat every 896, so a piece
    // that lands at a wrong offset is more likely to be noticed.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 131 + i / 7);
    for (unsigned workers : {1u, 4u}) {
        ct::setWorkerThreads(workers);
        unsigned char* device = nullptr;
        // The extra 4096 bytes leave room for the block that is moved up by 1000 bytes.
        ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), pitch * height + 4096), cudaSuccess);
        ASSERT_EQ(cudaMemset(device, 0, pitch * height + 4096), cudaSuccess);
        ASSERT_EQ(
            cudaMemcpy2DAsync(device, pitch, source.data(), pitch, width, height, cudaMemcpyHostToDevice, 0),
            cudaSuccess);
        std::vector<unsigned char> back(width * height);
        // The destination pitch equals the width, so the rows arrive packed without their 8
        // padding bytes. A copy from device to pageable memory returns only when it is complete,
        // so the bytes can be checked without a synchronize.
        ASSERT_EQ(
            cudaMemcpy2DAsync(back.data(), width, device, pitch, width, height, cudaMemcpyDeviceToHost, 0),
            cudaSuccess);
        for (size_t y = 0; y < height; ++y)
            ASSERT_EQ(std::memcmp(&back[y * width], &source[y * pitch], width), 0) << workers << " row " << y;

        // A contiguous block moved 1000 bytes up within the same allocation.
        std::vector<unsigned char> expected(pitch * height + 4096);
        // The snapshot must be taken before the device copy, because it becomes the reference that
        // memmove shifts.
        ASSERT_EQ(cudaMemcpyAsync(expected.data(), device, expected.size(), cudaMemcpyDeviceToHost, 0),
                  cudaSuccess);
        std::memmove(expected.data() + 1000, expected.data(), pitch * height);
        // Source and destination overlap in all but 1000 bytes. Pieces written without regard to
        // each other would overwrite source bytes not yet read, and the comparison of the whole
        // allocation would reveal it.
        ASSERT_EQ(cudaMemcpyAsync(device + 1000, device, pitch * height, cudaMemcpyDeviceToDevice, 0),
                  cudaSuccess);
        std::vector<unsigned char> moved(expected.size());
        ASSERT_EQ(cudaMemcpyAsync(moved.data(), device, moved.size(), cudaMemcpyDeviceToHost, 0),
                  cudaSuccess);
        EXPECT_TRUE(moved == expected) << workers;
        // Freed in each round, since the next worker count allocates afresh and the fixture
        // expects nothing left alive.
        EXPECT_EQ(cudaFree(device), cudaSuccess);
    }
    ct::setWorkerThreads(0);
}
