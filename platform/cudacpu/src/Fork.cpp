// Fork without exec.
//
// A host may fork while other threads of its own are inside the runtime (a
// pre-forking render server, a scripting host's worker processes), and its
// child renders. The child has only the thread that forked: a lock that
// another thread held at the fork would stay held there for good, and the
// thread pool's workers do not exist there. Before a fork these handlers take
// every process-wide lock of the runtime, in the order in which the runtime
// nests them, so that no other thread holds one across the fork and the data
// each guards is whole; after it they release them, and in the child they
// leave the parent's workers behind.
//
// They are registered when the library is loaded, which is before any
// library that links it registers handlers of its own: prepare handlers run
// in the reverse order of their registration, so the locks of the runtime's
// callers, which they may hold while calling it, are taken before the
// runtime's. No other work happens at load.
#include <pthread.h>

#include "State.h"

namespace cudacpu {
namespace {

void beforeFork() {
    State& s = state();
    s.drainMutex.lock();  // queued work, launches among it, runs under it
    poolMutex().lock();
    s.mutex.lock();
    objectTableMutex().lock();
}

void afterFork(bool child) {
    State& s = state();
    objectTableMutex().unlock();
    s.mutex.unlock();
    if (child) forgetWorkersLocked();
    poolMutex().unlock();
    s.drainMutex.unlock();
}

__attribute__((constructor)) void registerForkHandlers() {
    pthread_atfork(
        &beforeFork, [] { afterFork(false); }, [] { afterFork(true); });
}

}  // namespace
}  // namespace cudacpu
