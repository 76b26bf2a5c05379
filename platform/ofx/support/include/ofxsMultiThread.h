#ifndef OFXS_MULTITHREAD_H
#define OFXS_MULTITHREAD_H

// Multithreading through the host's multithread suite.

#include "ofxsCore.h"

namespace OFX {
namespace MultiThread {

/** Runs multiThreadFunction on several host threads at once. */
class Processor {
  public:
    Processor() = default;
    virtual ~Processor() = default;

    /** Called once per thread, threadIndex in [0, threadMax); runs on host threads. */
    virtual void multiThreadFunction(unsigned int threadIndex, unsigned int threadMax) = 0;

    /** Runs on nCPUs threads (0: as many as the host has CPUs) and returns when all
     * have finished.  One thread, or a host without the multithread suite, runs on
     * the calling thread.  The first exception thrown on any thread is rethrown
     * here once all threads have finished; exceptions never reach the host. */
    virtual void multiThread(unsigned int nCPUs = 0);
};

/** CPUs the host lets a plug-in use; 1 without the multithread suite. */
unsigned int getNumCPUs();
/** Index of the calling thread inside a multiThread call; 0 elsewhere. */
unsigned int getThreadIndex();
/** Whether the calling thread was spawned by the host's multiThread. */
bool isSpawnedThread();

/** A host mutex.  Construction throws Exception::HostInadequate on a host without the multithread suite. */
class Mutex {
  public:
    explicit Mutex(int lockCount = 0);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock();
    void unlock();
    /** True when the lock was taken. */
    bool tryLock();

  private:
    OfxMutexHandle _handle = nullptr;
};

/** Holds a Mutex for its scope. */
class AutoMutex {
  public:
    explicit AutoMutex(Mutex& m) : _mutex(m) { _mutex.lock(); }
    ~AutoMutex() { _mutex.unlock(); }
    AutoMutex(const AutoMutex&) = delete;
    AutoMutex& operator=(const AutoMutex&) = delete;

  private:
    Mutex& _mutex;
};

}  // namespace MultiThread
}  // namespace OFX

#endif  // OFXS_MULTITHREAD_H
