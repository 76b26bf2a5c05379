#include "common/ForkSafeMutex.h"

#include <pthread.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

// Every live ForkSafeMutex by rank, and the fork handlers that take them.
struct ForkLocks {
    // Guards `byRank`; taken first before a fork and released last after it,
    // so that no mutex is made or destroyed across the fork.
    std::mutex mutex;
    std::vector<ForkSafeMutex*> byRank[static_cast<int>(LockRank::Count)];

    // Never destroyed: a mutex of a static object may be destroyed after
    // this would be, and the handlers run for as long as the process does.
    // Made with the first ForkSafeMutex, which the plug-in makes while it is
    // loaded (the global logger's), so its handlers are registered after the
    // device runtime's, which the plug-in links, and run before them.
    static ForkLocks& instance() {
        static ForkLocks* const locks = [] {
            auto* made = new ForkLocks;
            pthread_atfork(&beforeFork, &afterFork, &afterFork);
            return made;
        }();
        return *locks;
    }

    static void beforeFork() {
        ForkLocks& locks = instance();
        locks.mutex.lock();
        for (const std::vector<ForkSafeMutex*>& rank : locks.byRank)
            for (ForkSafeMutex* held : rank) {
                held->mutex_.lock();
                if (held->beforeFork_) held->beforeFork_();
            }
    }

    static void afterFork() {
        ForkLocks& locks = instance();
        for (auto rank = std::rbegin(locks.byRank); rank != std::rend(locks.byRank); ++rank)
            for (auto held = rank->rbegin(); held != rank->rend(); ++held) (*held)->mutex_.unlock();
        locks.mutex.unlock();
    }
};

ForkSafeMutex::ForkSafeMutex(LockRank rank, std::function<void()> beforeFork)
    : rank_(rank), beforeFork_(std::move(beforeFork)) {
    ForkLocks& locks = ForkLocks::instance();
    std::lock_guard<std::mutex> lock(locks.mutex);
    locks.byRank[static_cast<int>(rank_)].push_back(this);
}

ForkSafeMutex::~ForkSafeMutex() {
    ForkLocks& locks = ForkLocks::instance();
    std::lock_guard<std::mutex> lock(locks.mutex);
    std::vector<ForkSafeMutex*>& rank = locks.byRank[static_cast<int>(rank_)];
    rank.erase(std::find(rank.begin(), rank.end(), this));
}
