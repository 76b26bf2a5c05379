// The destructor releases every device object the instance holds.

#include "GenericEffectTestAccess.h"
#include "InstanceTestSupport.h"
#ifdef VA_HAVE_CUDACPU_TESTING
#include "cudacpu_testing.h"
#endif

namespace instancetest {
namespace {

#ifdef VA_HAVE_CUDACPU_TESTING
using cudacpu::testing::liveObjects;
using cudacpu::testing::ObjectKind;

using DestructionTest = InstanceTest;

TEST_F(DestructionTest, ReleasesEveryDeviceObject) {
    // Baseline for the totals at the end. The counts by kind below are absolute, so they also need
    // no other arrays, textures, buffers or streams to be alive.
    const size_t before = cudacpu::testing::liveObjectsTotal();
    GenericEffect& effect = createEffect(definitionText(R"(<source name="Source"/>)", ""),
                                         kOfxImageEffectContextFilter, {"Source", "Output"}, {});
    // release() hands the buffer to the test, which has to free it itself once the instance is
    // gone.
    void* hostImage = GenericEffectTestAccess::buffer().release();
    GenericEffectTestAccess::fillDeviceMembers(effect, hostImage);
    // Stops here if a device call failed, since the counts below would mean nothing.
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    // 5 arrays with a texture each; 5 textures over linear memory (one a view
    // of the host image); 5 buffers of the instance and the host image; the stream
    EXPECT_EQ(liveObjects(ObjectKind::Array), 5u);
    EXPECT_EQ(liveObjects(ObjectKind::Texture), 10u);
    EXPECT_EQ(liveObjects(ObjectKind::DeviceMemory), 6u);
    EXPECT_EQ(liveObjects(ObjectKind::Stream), 1u);
    // Drops the lines logged so far, leaving only the destructor's for the checks below.
    newLog();

    destroyEffect();
    // Of the 22 objects counted above (5 + 10 + 6 + 1), 21 go with the instance.
    EXPECT_EQ(cudacpu::testing::liveObjectsTotal(), before + 1);  // the view borrowed the host image
    cudaFree(hostImage);
    EXPECT_EQ(cudacpu::testing::liveObjectsTotal(), before);
    const std::string log = newLog();
    const char* const inOrder[] = {
        "[DEBUG] 🔴 GenericEffect destructor START\n",
        "[DEBUG] cleanupTextures: 2 cached\n",
        "[DEBUG] Freed cudaArray for 'Source'\n",
        "[DEBUG] Freeing 1 bundled resources\n",
        "[DEBUG] Released cached effectOutput CUDA linear buffer\n",
        "[DEBUG] Released 2 cached pipeline CUDA linear buffers\n",
        "[DEBUG] Released 1 accumulation buffer(s)\n",
        "[DEBUG] Released 2 device buffer(s) (CUDA)\n",
        "[DEBUG] Destroyed plugin-owned CUDA stream\n",
        "[DEBUG] 🔴 GenericEffect destroyed\n",
    };
    // Each search starts where the previous match began, so a line logged too early is not found,
    // while other lines may stand in between. A missing line leaves the position alone, and the
    // rest are still checked.
    size_t at = 0;
    for (const char* line : inOrder) {
        const size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << log;
        if (found != std::string::npos) at = found;
    }
    // Searched in the whole log, so its place among the other lines is left open.
    EXPECT_TRUE(contains(log, "[DEBUG] No cudaArray to free for 'Matte' (zero-copy linear texture)\n"))
        << log;
    EXPECT_FALSE(contains(log, "[ERROR]")) << log;
}
#endif

}  // namespace
}  // namespace instancetest
