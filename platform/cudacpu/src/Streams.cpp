// The device, streams, events and synchronisation.
//
// Normally every operation runs when it is issued, so a stream never holds
// work. In the deferred mode an asynchronous operation waits in its stream's
// queue until something synchronises that stream; the legacy default stream
// waits for blocking streams (and they for it), non-blocking streams are not
// ordered against it at all, and a stream that waits for an event
// (cudaStreamWaitEvent) runs the work before the event's recording first. A
// missing synchronisation then shows as stale data.
//
// cudaStreamPerThread is a stream of the calling thread's own, as with the
// runtime's per-thread default stream: blocking, so ordered with the legacy
// stream, and not shared with any other thread.
#include <algorithm>
#include <vector>

#include "State.h"

namespace cudacpu {
namespace {

bool isLegacyHandle(cudaStream_t stream) {
    return stream == nullptr || stream == cudaStreamLegacy;
}

// Moves the operations at the front of `queue` issued before `bound` to `out`.
void takeBeforeLocked(std::deque<QueuedOp>& queue, uint64_t bound, std::vector<QueuedOp>& out) {
    while (!queue.empty() && queue.front().sequence < bound) {
        out.push_back(std::move(queue.front()));
        queue.pop_front();
    }
}

// Adds to `ops` the queued work that the event waits among them wait for, and
// what that work waits for in turn. A stream destroyed since has run its work.
void takeDependenciesLocked(State& s, std::vector<QueuedOp>& ops) {
    for (size_t i = 0; i < ops.size(); ++i) {
        CUstream_st* after = ops[i].after;
        const uint64_t bound = ops[i].afterSequence + 1;
        if (after && (after == &s.legacyStream || s.streams.count(after)))
            takeBeforeLocked(after->queue, bound, ops);
    }
}

// Issue order is an order that keeps every dependency: a wait is issued after
// the recording it waits for.
void sortByIssue(std::vector<QueuedOp>& ops) {
    std::sort(ops.begin(), ops.end(),
              [](const QueuedOp& a, const QueuedOp& b) { return a.sequence < b.sequence; });
}

// Takes the queued operations of `streams` out with what they wait for,
// merged in issue order. Caller holds State::mutex.
std::vector<QueuedOp> takeQueuedLocked(State& s, const std::vector<CUstream_st*>& streams) {
    std::vector<QueuedOp> ops;
    for (CUstream_st* stream : streams) {
        for (QueuedOp& op : stream->queue) ops.push_back(std::move(op));
        stream->queue.clear();
    }
    takeDependenciesLocked(s, ops);
    sortByIssue(ops);
    return ops;
}

void runOps(std::vector<QueuedOp>& ops) {
    for (QueuedOp& op : ops)
        if (op.run) op.run();
}

// Streams that a synchronous call on the legacy stream waits for.
std::vector<CUstream_st*> legacyGroupLocked(State& s) {
    std::vector<CUstream_st*> group{&s.legacyStream};
    for (CUstream_st* stream : s.streams)
        if (!(stream->flags & cudaStreamNonBlocking)) group.push_back(stream);
    return group;
}

// The calling thread's cudaStreamPerThread, made at its first use and
// registered with the other streams; when the thread ends its queued work runs
// and the stream goes.
struct PerThreadStream {
    CUstream_st* stream = nullptr;
    ~PerThreadStream() {
        if (!stream) return;
        drainStream(stream);
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.streams.erase(stream);
        delete stream;
    }
};
thread_local PerThreadStream tlsPerThreadStream;

CUstream_st* perThreadStreamLocked(State& s) {
    if (!tlsPerThreadStream.stream) {
        auto* created = new CUstream_st;
        created->perThread = true;
        s.streams.insert(created);
        tlsPerThreadStream.stream = created;
    }
    return tlsPerThreadStream.stream;
}

}  // namespace

CUstream_st* resolveStream(cudaStream_t stream) {
    State& s = state();
    if (isLegacyHandle(stream)) return &s.legacyStream;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (stream == cudaStreamPerThread) return perThreadStreamLocked(s);
    return s.streams.count(stream) ? stream : nullptr;
}

uint64_t enqueueLocked(State& s, CUstream_st* stream, QueuedOp op) {
    op.sequence = s.nextSequence++;
    const uint64_t sequence = op.sequence;
    stream->queue.push_back(std::move(op));
    return sequence;
}

void submit(CUstream_st* stream, std::function<void()> op) {
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.deferred) {
            QueuedOp queued;
            queued.run = std::move(op);
            enqueueLocked(s, stream, std::move(queued));
            return;
        }
    }
    op();
}

void drainLegacy() {
    State& s = state();
    std::lock_guard<std::mutex> draining(s.drainMutex);
    // Queued work may be queued behind more work; loop until the group is empty.
    for (;;) {
        std::vector<QueuedOp> ops;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            ops = takeQueuedLocked(s, legacyGroupLocked(s));
        }
        if (ops.empty()) return;
        runOps(ops);
    }
}

void drainStream(CUstream_st* stream) {
    State& s = state();
    if (stream == &s.legacyStream) return drainLegacy();
    std::lock_guard<std::mutex> draining(s.drainMutex);
    std::vector<QueuedOp> ops;
    bool blocking = !(stream->flags & cudaStreamNonBlocking);
    if (blocking) {
        // A blocking stream's work waits for the legacy stream's earlier work,
        // and that work for the earlier work of every blocking stream.
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!stream->queue.empty()) {
            uint64_t last = stream->queue.back().sequence;
            for (QueuedOp& op : stream->queue) ops.push_back(std::move(op));
            stream->queue.clear();
            size_t legacyStart = ops.size();
            takeBeforeLocked(s.legacyStream.queue, last, ops);
            if (ops.size() > legacyStart) {
                uint64_t lastLegacy = ops.back().sequence;
                for (CUstream_st* other : s.streams)
                    if (!(other->flags & cudaStreamNonBlocking))
                        takeBeforeLocked(other->queue, lastLegacy, ops);
            }
            takeDependenciesLocked(s, ops);
            sortByIssue(ops);
        }
    } else {
        std::lock_guard<std::mutex> lock(s.mutex);
        ops = takeQueuedLocked(s, {stream});
    }
    runOps(ops);
}

void drainAll() {
    State& s = state();
    std::lock_guard<std::mutex> draining(s.drainMutex);
    std::vector<QueuedOp> ops;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        std::vector<CUstream_st*> all{&s.legacyStream};
        all.insert(all.end(), s.streams.begin(), s.streams.end());
        ops = takeQueuedLocked(s, all);
    }
    runOps(ops);
}

}  // namespace cudacpu

using namespace cudacpu;

extern "C" cudaError_t cudaGetDeviceCount(int* count) {
    if (cudaError_t e = enter("cudaGetDeviceCount")) return e;
    if (!count) return result(cudaErrorInvalidValue);
    *count = 1;
    return cudaSuccess;
}

extern "C" cudaError_t cudaDeviceSynchronize(void) {
    if (cudaError_t e = enter("cudaDeviceSynchronize")) return e;
    drainAll();
    return reportFaults();
}

extern "C" cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) {
    if (cudaError_t e = enter("cudaStreamCreateWithFlags")) return e;
    if (!stream || (flags & ~cudaStreamNonBlocking) != 0) return result(cudaErrorInvalidValue);
    auto* created = new CUstream_st;
    created->flags = flags;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.streams.insert(created);
    *stream = created;
    return cudaSuccess;
}

extern "C" cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    if (cudaError_t e = enter("cudaStreamSynchronize")) return e;
    CUstream_st* resolved = resolveStream(stream);
    if (!resolved) return result(cudaErrorInvalidResourceHandle);
    drainStream(resolved);
    return reportFaults();
}

extern "C" cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    if (cudaError_t e = enter("cudaStreamDestroy")) return e;
    State& s = state();
    if (isLegacyHandle(stream) || stream == cudaStreamPerThread)
        return result(cudaErrorInvalidResourceHandle);
    CUstream_st* resolved = resolveStream(stream);
    if (!resolved || resolved->perThread) return result(cudaErrorInvalidResourceHandle);
    // The runtime lets queued work finish after the call returns; run it now.
    drainStream(stream);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.streams.erase(stream);
    delete stream;
    return cudaSuccess;
}

extern "C" cudaError_t cudaEventCreate(cudaEvent_t* event) {
    if (cudaError_t e = enter("cudaEventCreate")) return e;
    if (!event) return result(cudaErrorInvalidValue);
    auto* created = new CUevent_st;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.events.insert(created);
    *event = created;
    return cudaSuccess;
}

extern "C" cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
    if (cudaError_t e = enter("cudaEventRecord")) return e;
    State& s = state();
    // A refused recording leaves the event as it was.
    CUstream_st* resolved = resolveStream(stream);
    if (!resolved) return result(cudaErrorInvalidResourceHandle);
    std::function<void()> complete = [event] {
        State& st = state();
        std::lock_guard<std::mutex> lock(st.mutex);
        if (!st.events.count(event)) return;  // destroyed before its stream ran
        event->completed = true;
        event->timeMs = nowMs();
    };
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.events.count(event)) return result(cudaErrorInvalidResourceHandle);
        event->recorded = true;
        event->completed = false;
        event->stream = nullptr;
        event->sequence = 0;
        if (s.deferred) {
            QueuedOp op;
            op.run = std::move(complete);
            event->sequence = enqueueLocked(s, resolved, std::move(op));
            event->stream = resolved;
            return cudaSuccess;
        }
    }
    complete();
    return cudaSuccess;
}

extern "C" cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
    if (cudaError_t e = enter("cudaStreamWaitEvent")) return e;
    if (flags != cudaEventWaitDefault) return result(cudaErrorInvalidValue);
    CUstream_st* resolved = resolveStream(stream);
    if (!resolved) return result(cudaErrorInvalidResourceHandle);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.events.count(event)) return result(cudaErrorInvalidResourceHandle);
    // An event never recorded, or whose recording has run, holds nothing up.
    if (!event->recorded || event->completed || !s.deferred) return cudaSuccess;
    QueuedOp wait;
    wait.after = event->stream;
    wait.afterSequence = event->sequence;
    enqueueLocked(s, resolved, std::move(wait));
    return cudaSuccess;
}

extern "C" cudaError_t cudaEventSynchronize(cudaEvent_t event) {
    if (cudaError_t e = enter("cudaEventSynchronize")) return e;
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.events.count(event)) return result(cudaErrorInvalidResourceHandle);
    }
    drainAll();
    return reportFaults();
}

extern "C" cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
    if (cudaError_t e = enter("cudaEventElapsedTime")) return e;
    if (!ms) return result(cudaErrorInvalidValue);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.events.count(start) || !s.events.count(end)) return result(cudaErrorInvalidResourceHandle);
    if (!start->recorded || !end->recorded) return result(cudaErrorInvalidResourceHandle);
    if (!start->completed || !end->completed) return result(cudaErrorNotReady);
    *ms = float(end->timeMs - start->timeMs);
    return cudaSuccess;
}

extern "C" cudaError_t cudaEventDestroy(cudaEvent_t event) {
    if (cudaError_t e = enter("cudaEventDestroy")) return e;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.events.erase(event)) return result(cudaErrorInvalidResourceHandle);
    delete event;
    return cudaSuccess;
}
