#pragma once
// Process-wide mutexes that a fork never finds held.
//
// A host may fork without exec (a pre-forking render server, a scripting
// host's worker processes) while other threads of its own are inside the
// plug-in, and render in the child. The child has only the thread that
// forked: a lock that another thread held at the fork would stay held there
// for good. Every process-wide lock of the plug-in is a ForkSafeMutex: before
// a fork the handlers take all of them, in the order of their ranks, so that
// no other thread holds one across the fork and the data each guards is
// whole; after it they release them, in the parent and in the child.
//
// Ranks are the order in which code nests the locks: while holding a lock,
// take only locks of a later rank. Locks of one rank are never nested. The
// device runtime's own locks come after all of these (a lock here may be held
// while calling the runtime). Never make a ForkSafeMutex while holding one.
// Per-instance locks are not ForkSafeMutexes: a child renders instances that
// no thread of the parent was using at the fork.
//
// Every process-wide ForkSafeMutex is made while the library loads, before
// the plug-in can be asked for anything: a namespace-scope object, or one
// whose accessor a namespace-scope initialiser calls. Never make one on first
// use (a function-local static alone): making one waits for the lock that a
// forking thread holds through the whole fork, so a thread making it then
// would wait inside its static initialisation, and the child would inherit
// that initialisation as in progress for good, hanging at its first use.
#include <functional>
#include <mutex>

enum class LockRank {
    DefinitionRegistry,
    OverlayRegistry,
    PresetFolders,
    PinnedHostBuffers,  // calls the device runtime and logs while held
    Log,
    Count
};

class ForkSafeMutex {
  public:
    // beforeFork, when given, runs while the fork handlers hold this mutex,
    // right before the fork: the log flushes its buffer there, so that the
    // child does not write the parent's buffered lines a second time.
    explicit ForkSafeMutex(LockRank rank, std::function<void()> beforeFork = {});
    ~ForkSafeMutex();
    ForkSafeMutex(const ForkSafeMutex&) = delete;
    ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

  private:
    friend struct ForkLocks;

    std::mutex mutex_;
    const LockRank rank_;
    const std::function<void()> beforeFork_;
};
