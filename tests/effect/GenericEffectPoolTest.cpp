// The instance's pool of buffer managers: capacity, hits, least-recently-used
// eviction, flushes, and release with the instance.

#include "InstanceTestSupport.h"
#ifdef VA_HAVE_CUDACPU_TESTING
#include "cudacpu_testing.h"
#endif

namespace instancetest {
namespace {

TEST(PoolCapacityTest, FollowsTheBudgetWithinTwoToFour) {
    const struct {
        int width;
        int height;
        size_t pipelineBuffers;
        size_t capacity;
    } cases[] =
        {
            {1920, 1080, 0, 4}, {1920, 1080, 1, 4}, {1920, 1080, 2, 2}, {3840, 2160, 0, 2},
            {3840, 2160, 2, 2}, {64, 64, 0, 4},     {64, 64, 5, 4},     {0, 0, 0, 4},
            {8192, 8192, 0, 2},  // 1 GiB frame: 256 / 1024 = 0, clamped
        };
    for (const auto& c : cases)
        EXPECT_EQ(GenericEffect::poolCapacity(c.width, c.height, c.pipelineBuffers), c.capacity)
            << c.width << "x" << c.height << " with " << c.pipelineBuffers;
}

class PoolTest : public InstanceTest {
  protected:
    void SetUp() override {
        InstanceTest::SetUp();
        createEffect(definitionText(R"(<source name="Source"/>)", ""), kOfxImageEffectContextFilter,
                     {"Source", "Output"}, {});
        newLog();
    }
    RenderBufferManager* take(void* output, int width = 3840, int height = 2160) {
        return effect->getOrCreateBufferMgr(output, width, height);
    }
    int outputs[5] = {};
};

// A hit hands out the same manager; a miss at the capacity evicts the entry
// used longest ago, stamped at every hand-out.
TEST_F(PoolTest, HitsKeepAndMissesEvictTheLeastRecentlyUsed) {
    void* a = &outputs[0];
    void* b = &outputs[1];
    void* c = &outputs[2];
    RenderBufferManager* first = take(a);
    EXPECT_EQ(take(a), first);
    EXPECT_EQ(effect->bufferPoolSize(), 1u);
    std::string log = newLog();
    EXPECT_TRUE(contains(log, "Buffer pool HIT for dstImgBuffer=")) << log;

    take(b);  // clock 3
    take(a);  // clock 4: a is the most recent
    take(c);  // clock 5: capacity 2 at 4K, evicts b (stamped 3)
    log = newLog();
    EXPECT_TRUE(
        contains(log, "[INFO] Pool at cap (2) - LRU evicting entry last used frame 3 (age=2 frames)\n"))
        << log;
    EXPECT_EQ(effect->bufferPoolSize(), 2u);
    EXPECT_EQ(take(a), first) << "a stayed";
    take(b);  // clock 7: evicts c (stamped 5)
    EXPECT_TRUE(contains(newLog(), "LRU evicting entry last used frame 5 (age=2 frames)\n"));
}

// A pool filled at a higher capacity shrinks by one entry per miss.
TEST_F(PoolTest, LoweredCapacityEvictsOneEntryPerMiss) {
    for (int i = 0; i < 4; ++i) take(&outputs[i], 64, 64);
    EXPECT_EQ(effect->bufferPoolSize(), 4u);
    take(&outputs[4]);
    EXPECT_EQ(effect->bufferPoolSize(), 4u);
    EXPECT_EQ(countOf(newLog(), "LRU evicting"), 1);
}

// A flush keeps only the given manager, or none when it is not pooled.
TEST_F(PoolTest, FlushKeepsOnlyTheGivenManager) {
    RenderBufferManager* kept = take(&outputs[0], 64, 64);
    take(&outputs[1], 64, 64);
    take(&outputs[2], 64, 64);
    newLog();
    effect->flushBufferPoolExcept(kept);
    EXPECT_EQ(effect->bufferPoolSize(), 1u);
    EXPECT_EQ(take(&outputs[0], 64, 64), kept);
    take(&outputs[1], 64, 64);
    std::string log = newLog();
    EXPECT_TRUE(contains(log, "[INFO] Pool flush: evicted 2 entries (pool size now=1, kept active manager="))
        << log;

    RenderBufferManager stranger;
    effect->flushBufferPoolExcept(&stranger);
    EXPECT_EQ(effect->bufferPoolSize(), 0u);
    EXPECT_TRUE(
        contains(newLog(), "[INFO] Pool flush: evicted 2 entries (pool size now=0, kept active manager="));
}

#ifdef VA_HAVE_CUDACPU_TESTING
// Evicted, flushed and remaining managers free their pairs and their host
// registrations; the instance's destruction in the middle of a sequence of
// renders leaves no device object alive.
TEST_F(PoolTest, ManagersFreeTheirPairsWhenTheyLeaveThePool) {
    namespace ct = cudacpu::testing;
    ct::resetDevice();
    ct::setDeferred(true);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(take(&outputs[i], 64, 64)->initializeCUDA(64, 64, nullptr, nullptr, 1));
    const size_t threePairs = ct::liveObjectsTotal();
    EXPECT_GT(threePairs, 0u);
    RenderBufferManager* kept = take(&outputs[0], 64, 64);
    effect->flushBufferPoolExcept(kept);
    EXPECT_EQ(ct::liveObjectsTotal(), threePairs / 3);

    std::vector<char> hostFrame(4096);
    RenderBufferManager* active = take(&outputs[1], 64, 64);
    ASSERT_TRUE(active->initializeCUDA(64, 64, nullptr, hostFrame.data(), 1));
    ASSERT_TRUE(
        RenderBufferManagerCUDA::registerPinnedHostBuffer(active, hostFrame.data(), hostFrame.size()));
    destroyEffect();
    EXPECT_EQ(ct::liveObjectsTotal(), 0u);
    EXPECT_EQ(ct::callCount("cudaHostUnregister"), 1);
    EXPECT_EQ(RenderBufferManagerCUDA::pinnedHostBufferCount(), 0u);
    ct::resetDevice();
}
#endif

// The capacity line is written once per process, whatever the instances.
TEST_F(PoolTest, CapacityLineIsWrittenOncePerProcess) {
    take(&outputs[0], 64, 64);
    createEffect(definitionText(R"(<source name="Source"/>)", ""), kOfxImageEffectContextFilter,
                 {"Source", "Output"}, {});
    take(&outputs[0], 1920, 1080);
    take(&outputs[1], 1920, 1080);
    // Earlier tests of the same process may have written it already.
    const std::string log = newLog();
    EXPECT_LE(countOf(log, "Pool capacity:"), 1);
    if (countOf(log, "Pool capacity:") == 1) {
        EXPECT_TRUE(contains(log,
                             "[INFO] 💾 Pool capacity: 4 entries (entry=0MB: ping-pong=0MB + 0×pipeline=0MB, "
                             "budget=256MB, resolution=64x64)\n"))
            << log;
    }
}

}  // namespace
}  // namespace instancetest
