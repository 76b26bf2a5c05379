#include "common/ForkSafeMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ForkedChild.h"

namespace {

TEST(ForkSafeMutexTest, HeldByAnotherThreadAtTheForkIsFreeInTheChild) {
    // Locks of several ranks, one of them held by a thread that the child
    // does not have: the fork waits until that thread lets go of it.
    ForkSafeMutex outer(LockRank::DefinitionRegistry);
    ForkSafeMutex held(LockRank::PresetFolders);
    ForkSafeMutex inner(LockRank::Log);
    std::atomic<bool> locked{false};
    std::thread holder([&] {
        std::lock_guard<ForkSafeMutex> lock(held);
        locked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    while (!locked) std::this_thread::yield();
    expectInChild([&] { return held.try_lock() && outer.try_lock() && inner.try_lock(); });
    holder.join();
    // The parent has every lock back as well.
    EXPECT_TRUE(held.try_lock());
    held.unlock();
}

TEST(ForkSafeMutexTest, BeforeForkWorkRunsForLiveMutexesOnly) {
    int live = 0;
    int destroyed = 0;
    ForkSafeMutex mutex(LockRank::Log, [&] { ++live; });
    {
        ForkSafeMutex gone(LockRank::Log, [&] { ++destroyed; });
    }
    expectInChild([] { return true; });
    EXPECT_EQ(live, 1);
    EXPECT_EQ(destroyed, 0);
}

}  // namespace
