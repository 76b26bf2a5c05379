// The multithread suite: real threads. multiThread runs the function on
// nThreads threads (the caller's thread takes index 0) and returns when all
// are done. Mutexes are recursive, as the standard asks.
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "Suites.h"

namespace ofxhost {

namespace {

thread_local unsigned tThreadIndex = 0;
thread_local bool tSpawned = false;

unsigned hardwareThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

struct HostMutex {
    static constexpr uint32_t kMagic = 0x4d555458;  // "MUTX"
    uint32_t magic = kMagic;
    std::recursive_mutex mutex;
};

HostMutex* hostMutex(OfxMutexHandle h) {
    auto* m = reinterpret_cast<HostMutex*>(h);
    return m && m->magic == HostMutex::kMagic ? m : nullptr;
}

OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int nThreads, void* arg) {
    if (!func) return kOfxStatErrBadHandle;
    if (nThreads == 0) nThreads = 1;
    return guarded([&] {
        std::vector<std::thread> threads;
        threads.reserve(nThreads - 1);
        unsigned next = 1;  // the first index without a thread of its own
        try {
            for (; next < nThreads; ++next) {
                const unsigned i = next;
                threads.emplace_back([=] {
                    tThreadIndex = i;
                    tSpawned = true;
                    func(i, nThreads, arg);
                });
            }
        } catch (const std::exception&) {
            // Out of threads (or memory for one): the indices left over run on the caller's
            // thread below, so that each still runs exactly once and every
            // started thread is joined.
        }
        const unsigned savedIndex = tThreadIndex;
        const bool savedSpawned = tSpawned;
        tSpawned = true;
        tThreadIndex = 0;
        func(0, nThreads, arg);
        for (unsigned i = next; i < nThreads; ++i) {
            tThreadIndex = i;
            func(i, nThreads, arg);
        }
        tThreadIndex = savedIndex;
        tSpawned = savedSpawned;
        for (auto& t : threads) t.join();
        return kOfxStatOK;
    });
}

OfxStatus multiThreadNumCPUs(unsigned int* n) {
    if (!n) return kOfxStatErrBadHandle;
    *n = hardwareThreads();
    return kOfxStatOK;
}

OfxStatus multiThreadIndex(unsigned int* index) {
    if (!index) return kOfxStatErrBadHandle;
    *index = tThreadIndex;
    return kOfxStatOK;
}

int multiThreadIsSpawnedThread() {
    return tSpawned ? 1 : 0;
}

OfxStatus mutexCreate(OfxMutexHandle* out, int lockCount) {
    if (!out) return kOfxStatErrBadHandle;
    return guarded([&] {
        auto* m = new HostMutex;
        for (int i = 0; i < lockCount; ++i) m->mutex.lock();
        *out = reinterpret_cast<OfxMutexHandle>(m);
        return kOfxStatOK;
    });
}

OfxStatus mutexDestroy(const OfxMutexHandle h) {
    HostMutex* m = hostMutex(h);
    if (!m) return kOfxStatErrBadHandle;
    m->magic = 0;
    delete m;
    return kOfxStatOK;
}

OfxStatus mutexLock(const OfxMutexHandle h) {
    HostMutex* m = hostMutex(h);
    if (!m) return kOfxStatErrBadHandle;
    m->mutex.lock();
    return kOfxStatOK;
}

OfxStatus mutexUnLock(const OfxMutexHandle h) {
    HostMutex* m = hostMutex(h);
    if (!m) return kOfxStatErrBadHandle;
    m->mutex.unlock();
    return kOfxStatOK;
}

OfxStatus mutexTryLock(const OfxMutexHandle h) {
    HostMutex* m = hostMutex(h);
    if (!m) return kOfxStatErrBadHandle;
    return m->mutex.try_lock() ? kOfxStatOK : kOfxStatFailed;
}

const OfxMultiThreadSuiteV1 kSuite = {
    multiThread, multiThreadNumCPUs, multiThreadIndex, multiThreadIsSpawnedThread, mutexCreate, mutexDestroy,
    mutexLock,   mutexUnLock,        mutexTryLock,
};

}  // namespace

const OfxMultiThreadSuiteV1* multiThreadSuite() {
    return &kSuite;
}

}  // namespace ofxhost
