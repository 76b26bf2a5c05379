// The plug-in's process-wide objects that hold a fork-safe lock, as a host
// that forks without exec finds them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ForkedChild.h"
#include "common/ForkSafeMutex.h"
#include "cuda/RenderBufferManager_CUDA.h"
#include "overlays/GenericOverlayDescriptor.h"

namespace {

// Used by another thread while this one forks: they exist from load, so
// none is being made across the fork (its making would wait, inside its
// static initialisation, for the lock the fork handlers hold, and the child
// would find that initialisation in progress for good), and the child uses
// them. This runs in a process of its own, where nothing used them before.
TEST(ProcessWideLocksTest, ObjectsWithForkSafeLocksExistBeforeAnyFork) {
    auto useThem = [] {
        OFX::OverlayDefinitionRegistry::getInstance().getActiveEffect();
        RenderBufferManagerCUDA::pinnedHostBufferCount();
    };
    std::atomic<bool> forking{false};
    std::atomic<bool> reaching{false};
    // Runs in the fork handlers, which hold every fork-safe lock by then:
    // lets the other thread reach the objects, and gives it time to.
    ForkSafeMutex last(LockRank::Log, [&] {
        forking = true;
        while (!reaching) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    std::thread user([&] {
        while (!forking) std::this_thread::yield();
        reaching = true;
        useThem();
    });
    expectInChild([&] {
        alarm(10);  // a child that hangs ends, and fails the test
        useThem();
        return true;
    });
    user.join();
}

}  // namespace
