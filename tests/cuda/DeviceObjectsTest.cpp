// The owners of device objects release each object once and log a failed release.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "DeviceImage.h"
#include "LogCapture.h"
#include "cuda/DeviceObjects.h"
#include "cudacpu_testing.h"

namespace {

using cudacpu::testing::liveObjects;
using cudacpu::testing::ObjectKind;

// The tests compare absolute counts of live objects and calls, so each one has to start from a
// reset device and leave nothing to the next.
class DeviceObjectsTest : public ::testing::Test {
  protected:
    void SetUp() override { cudacpu::testing::resetDevice(); }
    void TearDown() override { cudacpu::testing::resetDevice(); }
};

// The inner block ends the owners' lifetimes, so the counts after it show what the destructors
// did.
TEST_F(DeviceObjectsTest, EveryKindIsReleasedOnceWhenItsOwnerGoes) {
    const cudaChannelFormatDesc format = cudaCreateChannelDesc<float4>();
    {
        // Order matters: destructors run in reverse, so the surface and texture objects go before
        // the array they refer to.
        DeviceBuffer buffer;
        CudaArray array;
        TextureObject texture;
        SurfaceObject surface;
        CudaStream stream;
        CudaEvent event;
        ASSERT_EQ(allocateDeviceBuffer(buffer, 256), cudaSuccess);
        // The load/store flag is what allows a surface object to be bound to this array later on.
        ASSERT_EQ(allocateArray(array, format, 2, 2, cudaArraySurfaceLoadStore), cudaSuccess);
        const cudaResourceDesc resource = arrayResource(array.get());
        const cudaTextureDesc description = linearClamp();
        ASSERT_EQ(createTextureObject(texture, resource, description), cudaSuccess);
        ASSERT_EQ(createSurfaceObject(surface, resource), cudaSuccess);
        ASSERT_EQ(createStream(stream, cudaStreamNonBlocking), cudaSuccess);
        ASSERT_EQ(createEvent(event), cudaSuccess);
        for (ObjectKind kind : {ObjectKind::DeviceMemory, ObjectKind::Array, ObjectKind::Texture,
                                ObjectKind::Surface, ObjectKind::Stream, ObjectKind::Event})
            EXPECT_EQ(liveObjects(kind), 1u);

        // Moving hands the object on; the moved-from owner releases nothing.
        DeviceBuffer moved = std::move(buffer);
        EXPECT_FALSE(buffer);
        EXPECT_TRUE(moved);
        EXPECT_EQ(liveObjects(ObjectKind::DeviceMemory), 1u);
    }
    EXPECT_EQ(cudacpu::testing::liveObjectsTotal(), 0u);
    // Two DeviceBuffer owners went out of scope, yet one call is expected: the emptied one must
    // not call cudaFree at all.
    EXPECT_EQ(cudacpu::testing::callCount("cudaFree"), 1);
    EXPECT_EQ(cudacpu::testing::callCount("cudaDestroyTextureObject"), 1);
}

TEST_F(DeviceObjectsTest, ResetReleaseAndMoveAssignment) {
    DeviceBuffer first;
    DeviceBuffer second;
    ASSERT_EQ(allocateDeviceBuffer(first, 64), cudaSuccess);
    ASSERT_EQ(allocateDeviceBuffer(second, 64), cudaSuccess);
    first = std::move(second);  // the first buffer is freed, the second kept
    EXPECT_EQ(liveObjects(ObjectKind::DeviceMemory), 1u);

    void* kept = first.release();  // no longer owned: survives the reset
    first.reset();
    // The count stays at 1 because release() gave up the pointer without freeing it, which left
    // reset() nothing to free.
    EXPECT_EQ(liveObjects(ObjectKind::DeviceMemory), 1u);
    // Hands the raw pointer back to an owner, so that the next reset() frees it and the count can
    // reach 0.
    first.reset(kept);
    first.reset();
    EXPECT_EQ(liveObjects(ObjectKind::DeviceMemory), 0u);
}

TEST_F(DeviceObjectsTest, CreatingReleasesThePreviousObjectAndLeavesTheOwnerEmptyOnFailure) {
    DeviceBuffer buffer;
    ASSERT_EQ(allocateDeviceBuffer(buffer, 64), cudaSuccess);
    // The 1 counts from here, not from the start of the test: cudaMalloc has already succeeded
    // once above, and the failure is expected on the next call.
    cudacpu::testing::failCall("cudaMalloc", 1, cudaErrorMemoryAllocation);
    EXPECT_EQ(allocateDeviceBuffer(buffer, 64), cudaErrorMemoryAllocation);
    EXPECT_FALSE(buffer);
    // Zero shows that the old buffer was freed even though its replacement could not be allocated.
    // A caller therefore cannot fall back on the previous contents after a failure.
    EXPECT_EQ(liveObjects(ObjectKind::DeviceMemory), 0u);

    CudaStream stream;
    // The same rule for an owner that was empty before: a failed creation must not leave a handle
    // in it.
    cudacpu::testing::failCall("cudaStreamCreateWithFlags", 1, cudaErrorInvalidValue);
    EXPECT_EQ(createStream(stream, cudaStreamNonBlocking), cudaErrorInvalidValue);
    EXPECT_FALSE(stream);
}

TEST_F(DeviceObjectsTest, PitchedBuffersMeetTheTexturePitchAlignment) {
    // Rows are width * 16 bytes, the size of a float4 per pixel. The three checks together admit
    // one pitch, the smallest multiple of 32 that holds a row: 1001 pixels take 16016 bytes and
    // need 16032, while 1920 pixels take 30720, already a multiple, and must get no padding.
    for (size_t width : {1u, 3u, 1001u, 1920u}) {
        DeviceBuffer buffer;
        size_t pitch = 0;
        ASSERT_EQ(allocatePitchedBuffer(buffer, pitch, width * 16, 2), cudaSuccess) << width;
        EXPECT_EQ(pitch % 32, 0u) << width;
        EXPECT_GE(pitch, width * 16) << width;
        EXPECT_LT(pitch, width * 16 + 32) << width;
    }
}

TEST_F(DeviceObjectsTest, AFailedReleaseIsLoggedWithTheCallAndTheRuntimeText) {
    LogCapture log;
    const cudaChannelFormatDesc format = cudaCreateChannelDesc<float4>();
    struct Case {
        const char* function;
        std::string line;
    };
    const Case cases[] = {
        {"cudaFree", "[ERROR] cudaFree failed: "},
        {"cudaFreeArray", "[ERROR] cudaFreeArray failed: "},
        {"cudaDestroyTextureObject", "[ERROR] cudaDestroyTextureObject failed: "},
        {"cudaStreamDestroy", "[ERROR] cudaStreamDestroy failed: "},
        {"cudaEventDestroy", "[ERROR] cudaEventDestroy failed: "},
    };
    // Each turn builds a full set of objects and makes one kind of release fail; the other
    // releases in that turn should succeed.
    for (const Case& c : cases) {
        DeviceBuffer buffer;
        CudaArray array;
        TextureObject texture;
        CudaStream stream;
        CudaEvent event;
        ASSERT_EQ(allocateDeviceBuffer(buffer, 64), cudaSuccess);
        ASSERT_EQ(allocateArray(array, format, 1, 1), cudaSuccess);
        ASSERT_EQ(createTextureObject(texture, arrayResource(array.get()), linearClamp()), cudaSuccess);
        ASSERT_EQ(createStream(stream, cudaStreamNonBlocking), cudaSuccess);
        ASSERT_EQ(createEvent(event), cudaSuccess);
        // Set after the objects exist, so the failure meets the release and cannot disturb the
        // setup.
        cudacpu::testing::failCall(c.function, 1, cudaErrorInvalidValue);
        // Releasing by hand instead of by destructor puts the error line in the log while the test
        // can still read it. The texture goes first because it refers to the array.
        texture.reset();
        array.reset();
        buffer.reset();
        stream.reset();
        event.reset();
        const std::string text = log.next();
        // The line must be the prefix, the runtime's own text for the error code and a line end,
        // so extra words after the text would fail the match.
        EXPECT_NE(text.find(c.line + cudaGetErrorString(cudaErrorInvalidValue) + "\n"), std::string::npos)
            << c.function << "\n"
            << text;
        EXPECT_EQ(log.text().find("[ERROR]"), std::string::npos);
        // The failure is taken off the thread's last error.
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        // SetUp runs once per test, not per case, so the loop has to reset the device itself
        // before the next turn.
        cudacpu::testing::resetDevice();
    }
}

}  // namespace
