// Streams, events and synchronisation.
//
// Normally every operation runs when it is issued, so a stream never holds
// work. In the deferred mode an asynchronous operation waits in its stream's
// queue until something synchronises that stream; the legacy default stream
// waits for blocking streams (and they for it), non-blocking streams are not
// ordered against it at all. A missing synchronisation then shows as stale data.
#include <algorithm>
#include <vector>

#include "State.h"

namespace cudacpu {
namespace {

bool isLegacyHandle(cudaStream_t stream) {
    return stream == nullptr || stream == cudaStreamLegacy;
}

// Takes the queued operations of `streams` out, merged in issue order.
// Caller holds State::mutex.
std::vector<QueuedOp> takeQueuedLocked(const std::vector<CUstream_st*>& streams) {
    std::vector<QueuedOp> ops;
    for (CUstream_st* s : streams) {
        for (QueuedOp& op : s->queue) ops.push_back(std::move(op));
        s->queue.clear();
    }
    std::sort(ops.begin(), ops.end(),
              [](const QueuedOp& a, const QueuedOp& b) { return a.sequence < b.sequence; });
    return ops;
}

// Moves the operations at the front of `queue` issued before `bound` to `out`.
void takeBeforeLocked(std::deque<QueuedOp>& queue, uint64_t bound, std::vector<QueuedOp>& out) {
    while (!queue.empty() && queue.front().sequence < bound) {
        out.push_back(std::move(queue.front()));
        queue.pop_front();
    }
}

void runOps(std::vector<QueuedOp>& ops) {
    for (QueuedOp& op : ops) op.run();
}

// Streams that a synchronous call on the legacy stream waits for.
std::vector<CUstream_st*> legacyGroupLocked(State& s) {
    std::vector<CUstream_st*> group{&s.legacyStream};
    for (CUstream_st* stream : s.streams)
        if (!(stream->flags & cudaStreamNonBlocking)) group.push_back(stream);
    return group;
}

}  // namespace

CUstream_st* resolveStream(cudaStream_t stream) {
    State& s = state();
    if (isLegacyHandle(stream) || stream == cudaStreamPerThread) return &s.legacyStream;
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.streams.count(stream) ? stream : nullptr;
}

void submit(CUstream_st* stream, std::function<void()> op) {
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.deferred) {
            stream->queue.push_back(QueuedOp{s.nextSequence++, std::move(op)});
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
            ops = takeQueuedLocked(legacyGroupLocked(s));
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
            std::sort(ops.begin(), ops.end(),
                      [](const QueuedOp& a, const QueuedOp& b) { return a.sequence < b.sequence; });
        }
    } else {
        std::lock_guard<std::mutex> lock(s.mutex);
        ops = takeQueuedLocked({stream});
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
        ops = takeQueuedLocked(all);
    }
    runOps(ops);
}

}  // namespace cudacpu

using namespace cudacpu;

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
    if (!resolveStream(stream)) return result(cudaErrorInvalidResourceHandle);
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
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.events.count(event)) return result(cudaErrorInvalidResourceHandle);
        event->recorded = true;
        event->completed = false;
    }
    submit(resolved, [event] {
        State& st = state();
        std::lock_guard<std::mutex> lock(st.mutex);
        if (!st.events.count(event)) return;  // destroyed before its stream ran
        event->completed = true;
        event->timeMs = nowMs();
    });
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
