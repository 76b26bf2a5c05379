// OFX::MultiThread: the processor over the host's multithread suite, and host mutexes.

#include "ofxsMultiThread.h"

#include <exception>
#include <mutex>

namespace OFX {
namespace MultiThread {

namespace {

// Shared by the threads of one multiThread call.
struct ThreadCall {
    Processor* processor;
    std::mutex errorMutex;  ///< guards error
    std::exception_ptr error;
};

// Runs on host threads: no exception may leave it, so the first one is kept
// for the caller.
void threadFunction(unsigned int threadIndex, unsigned int threadMax, void* arg) {
    ThreadCall* call = static_cast<ThreadCall*>(arg);
    try {
        call->processor->multiThreadFunction(threadIndex, threadMax);
    } catch (...) {
        std::lock_guard<std::mutex> lock(call->errorMutex);
        if (!call->error) call->error = std::current_exception();
    }
}

}  // namespace

void Processor::multiThread(unsigned int nCPUs) {
    if (nCPUs == 0) nCPUs = getNumCPUs();
    if (nCPUs <= 1 || !Private::gThreadSuite) {
        multiThreadFunction(0, 1);
        return;
    }
    ThreadCall call{this, {}, nullptr};
    const OfxStatus stat = Private::gThreadSuite->multiThread(&threadFunction, nCPUs, &call);
    if (call.error) std::rethrow_exception(call.error);
    throwSuiteStatusException(stat, "multiThread");
}

unsigned int getNumCPUs() {
    unsigned int n = 1;
    if (!Private::gThreadSuite || Private::gThreadSuite->multiThreadNumCPUs(&n) != kOfxStatOK || n == 0)
        return 1;
    return n;
}

unsigned int getThreadIndex() {
    unsigned int index = 0;
    if (!Private::gThreadSuite || Private::gThreadSuite->multiThreadIndex(&index) != kOfxStatOK) return 0;
    return index;
}

bool isSpawnedThread() {
    return Private::gThreadSuite && Private::gThreadSuite->multiThreadIsSpawnedThread() != 0;
}

Mutex::Mutex(int lockCount) {
    if (!Private::gThreadSuite) throwHostMissingSuiteException(kOfxMultiThreadSuite);
    throwSuiteStatusException(Private::gThreadSuite->mutexCreate(&_handle, lockCount), "mutexCreate");
}

Mutex::~Mutex() {
    if (Private::gThreadSuite && _handle) Private::gThreadSuite->mutexDestroy(_handle);
}

void Mutex::lock() {
    throwSuiteStatusException(Private::gThreadSuite->mutexLock(_handle), "mutexLock");
}

void Mutex::unlock() {
    Private::gThreadSuite->mutexUnLock(_handle);
}

bool Mutex::tryLock() {
    return Private::gThreadSuite->mutexTryLock(_handle) == kOfxStatOK;
}

}  // namespace MultiThread
}  // namespace OFX
