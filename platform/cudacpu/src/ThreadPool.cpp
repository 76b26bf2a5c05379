#include "ThreadPool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

namespace cudacpu {
namespace {

// How long a worker waits, awake, for its next run before it sleeps (counted
// from the end of the last run if one ended meanwhile), and how long a caller
// waits, awake, for the workers still on its run's last blocks. Long enough
// to span the gap between the launches and copies of one frame, short enough
// that a pool with nothing to do costs nothing.
constexpr int64_t kSpinNs = 50'000;
// A round of spinning that took this long was not all spent spinning.
constexpr int64_t kPreemptedNs = 20'000;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// How a thread waits awake: not (it stops), spinning, or spinning with a
// yield of its CPU between rounds.
enum class Waiting { kNo, kSpinning, kYielding };

// Calls ready() until it answers true, waiting(now) answers kNo, or another
// thread has had this CPU meanwhile, and returns its last answer. On a busy
// machine a thread that spins burns the time the scheduler would give it to
// work, and waits its turn behind the busy threads once it loses its CPU,
// while one that sleeps is run ahead of them when it is woken. (A spinning
// thread yields its CPU only where waiting() says so: the scheduler may hand
// it to a busy thread for a whole time slice.)
template <class Ready, class WaitingAt>
bool spinWhile(Ready ready, WaitingAt waiting) {
    for (int64_t last = nowNs();;) {
        for (int i = 0; i < 16; ++i) {
            if (ready()) return true;
            cpuRelax();
        }
        const int64_t now = nowNs();
        const Waiting how = waiting(now);
        if (how == Waiting::kNo || now - last > kPreemptedNs) return ready();
        if (how == Waiting::kYielding) sched_yield();
        last = now;
    }
}

// spinWhile for kSpinNs at most.
template <class Ready>
bool spinUntil(Ready ready) {
    const int64_t deadline = nowNs() + kSpinNs;
    return spinWhile(ready,
                     [deadline](int64_t now) { return now < deadline ? Waiting::kSpinning : Waiting::kNo; });
}

// The state words, the completion count and the pool's wake-up word are
// futex words.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

uint32_t* futexWord(std::atomic<uint32_t>& word) {
    return reinterpret_cast<uint32_t*>(&word);
}

// Sleeps while `word` holds `expected` (or until a wake-up, which may be
// spurious: callers look again).
void futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
    syscall(SYS_futex, futexWord(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// Wakes one thread sleeping on `word`. Reads nothing at the address, which
// may no longer hold the word (see Run::finish).
void futexWake(uint32_t* word) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sleeps while `word` holds `expected`, until a wake-up for one of `bits`
// (which may be spurious: callers look again).
void futexWaitBits(std::atomic<uint32_t>& word, uint32_t expected, uint32_t bits) {
    syscall(SYS_futex, futexWord(word), FUTEX_WAIT_BITSET_PRIVATE, expected, nullptr, nullptr, bits);
}

// Wakes, in one system call, every thread sleeping on `word` for one of `bits`.
void futexWakeBits(std::atomic<uint32_t>& word, uint32_t bits) {
    syscall(SYS_futex, futexWord(word), FUTEX_WAKE_BITSET_PRIVATE, INT32_MAX, nullptr, nullptr, bits);
}

// A worker's state word: a count of hand-overs above three bits of kind.
// Idle and Sleeping workers are free to hire. A hirer takes one by turning
// it Reserved with the next count, writes the hand-over, and publishes it
// as Assigned; the worker joins by turning Assigned into Running, and goes
// Idle again when it is done. Until the worker joins, the caller may take
// the run back by turning that Assigned word (count included) into Idle: a
// worker reads nothing of a hand-over before it has joined, so one taken
// back has touched nothing of the run, and one that was asleep has been
// woken and waits awake for the next run, as after a run of its own.
enum Kind : uint32_t {
    kIdle = 0,      // awake, spinning on the word
    kSleeping = 1,  // asleep on the pool's wake-up word, or about to be: a hirer wakes it
    kReserved = 2,  // a hirer is writing the hand-over
    kAssigned = 3,  // handed a run, not joined yet
    kRunning = 4,   // joined: the run waits for it
    kStopping = 5,  // the pool is being destroyed
};
constexpr uint32_t kKindBits = 7;

constexpr Kind kindOf(uint32_t state) {
    return Kind(state & kKindBits);
}
constexpr uint32_t countOf(uint32_t state) {
    return state & ~kKindBits;
}
constexpr uint32_t withKind(uint32_t state, Kind kind) {
    return (state & ~kKindBits) | kind;
}
constexpr uint32_t nextHandOver(uint32_t state, Kind kind) {
    return ((state & ~kKindBits) + (kKindBits + 1)) | kind;  // wraps after 2^29 hand-overs
}

// System calls that woke sleepers, made by every pool of the process.
std::atomic<long> wakeCallCount{0};

// A hint of which CPUs a worker is on, so that a hirer prefers workers that
// need no move without reading their sets.
uint64_t cpusTag(const cpu_set_t& cpus) {
    uint64_t words[sizeof cpus / sizeof(uint64_t)];
    std::memcpy(words, &cpus, sizeof words);
    uint64_t tag = 1469598103934665603ull;  // FNV-1a, a word at a time
    for (uint64_t word : words) tag = (tag ^ word) * 1099511628211ull;
    return tag;
}

}  // namespace

// One run in progress: it lives on its calling thread's stack until every
// worker that joined it has finished.
//
// The range is cut into one part for each thread the run may have, the
// caller's first, then one for each worker in the order they were hired.
// Each thread runs its own part first, claiming chunks from the part's own
// counter, then helps with the others. Workers are hired in the same order
// from one run to the next, so each thread comes back to the same part of
// the next launch over the same frame, whose data its own cache still
// holds; and no two threads share a counter until their parts run out.
struct ThreadPool::Run {
    static constexpr uint32_t kCallerAsleep = 1u << 31;

    struct alignas(64) Part {
        std::atomic<uint64_t> next;  // first index not yet claimed
        uint64_t end;
    };

    Run(const std::function<void(uint64_t, uint64_t)>& runWork, uint64_t count, const cpu_set_t& runCpus,
        Part* runParts, unsigned runPartCount)
        : work(runWork),
          cpus(runCpus),
          // Several chunks per thread even out blocks of unequal cost.
          chunk(std::max<uint64_t>(1, count / (uint64_t(runPartCount) * 8))),
          parts(runParts),
          partCount(runPartCount) {
        for (unsigned p = 0; p < partCount; ++p) {
            parts[p].next.store(count * p / partCount, std::memory_order_relaxed);
            parts[p].end = count * (p + 1) / partCount;
        }
    }

    const std::function<void(uint64_t, uint64_t)>& work;
    const cpu_set_t& cpus;
    const uint64_t chunk;
    Part* const parts;
    const unsigned partCount;
    // Joined workers that are done, with kCallerAsleep once the caller sleeps
    // on the word.
    alignas(64) std::atomic<uint32_t> done{0};

    // Runs chunks of part `home`, then of the others, until none is left.
    void takeChunks(unsigned home) {
        for (unsigned k = 0; k < partCount; ++k) {
            Part& part = parts[(home + k) % partCount];
            // A part that has run out is only read, so threads passing by
            // do not take its line from the thread still on it.
            while (part.next.load(std::memory_order_relaxed) < part.end) {
                const uint64_t first = part.next.fetch_add(chunk, std::memory_order_relaxed);
                if (first >= part.end) break;
                work(first, std::min(part.end, first + chunk));
            }
        }
    }

    // A joined worker's last touch of the run. Once the count is up the
    // caller may return, so the wake-up that may follow uses only the word's
    // address: at worst it wakes whatever sleeps there by then, which, like
    // every futex sleeper, looks again.
    void finish() {
        uint32_t* const word = futexWord(done);
        if (done.fetch_add(1, std::memory_order_acq_rel) & kCallerAsleep) futexWake(word);
    }

    // The caller: returns when `joined` workers have finished.
    void waitFor(unsigned joined) {
        const auto finished = [&] {
            return (done.load(std::memory_order_acquire) & ~kCallerAsleep) == joined;
        };
        if (spinUntil(finished)) return;
        uint32_t seen = done.fetch_or(kCallerAsleep, std::memory_order_acq_rel) | kCallerAsleep;
        while ((seen & ~kCallerAsleep) != joined) {
            futexWait(done, seen);
            seen = done.load(std::memory_order_acquire);
        }
    }
};

struct alignas(64) ThreadPool::Worker {
    static constexpr size_t kCpuWords = sizeof(cpu_set_t) / sizeof(uint64_t);

    // A new worker, handed `firstRun` before its thread starts: it starts on
    // the CPUs of the thread that makes it, which are the run's.
    Worker(Run& firstRun, unsigned firstPart, uint32_t firstState, uint32_t bit)
        : state(firstState), wakeBit(bit), cpus(firstRun.cpus) {
        cpusTag.store(cudacpu::cpusTag(cpus), std::memory_order_relaxed);
        handOver(firstRun, firstPart);
    }

    std::atomic<uint32_t> state;       // see Kind
    const uint32_t wakeBit;            // the bit it sleeps for on the pool's wake-up word
    std::atomic<int> cpu{-1};          // where it joined its last run
    std::atomic<uint64_t> cpusTag{0};  // of cpus; a hint for hirers

    // The hand-over, written by the hirer while it holds the worker Reserved.
    // The run's CPUs, which the worker takes on before it joins, so that a
    // run never waits for a move: read as a seqlock's reader reads, and used
    // only if the state word still holds the same hand-over after the read.
    std::atomic<uint64_t> runCpus[kCpuWords] = {};
    // Read once the worker has joined.
    Run* run = nullptr;
    unsigned part = 0;  // of the run, to start with

    // The worker's own: the CPUs it may run on, those of its last hand-over.
    cpu_set_t cpus;
    std::thread thread;

    // The hirer, holding the worker Reserved.
    void handOver(Run& newRun, unsigned newPart) {
        // Release stores: a worker that reads one of them also sees the
        // reservation, and so knows the words it read may be torn.
        uint64_t words[kCpuWords];
        std::memcpy(words, &newRun.cpus, sizeof words);
        for (size_t i = 0; i < kCpuWords; ++i) runCpus[i].store(words[i], std::memory_order_release);
        run = &newRun;
        part = newPart;
    }

    // The worker, on first seeing `handOver` (Assigned, or taken back
    // before it joined): takes on the run's CPUs, so that a worker woken for
    // a run runs only there, joined or not. Returns false when they could not
    // be taken on: a worker that joins then runs none of the run's blocks. A
    // worker that finds a newer hand-over under way leaves it to its next
    // look at its state.
    bool moveTo(uint32_t handOver) {
        uint64_t words[kCpuWords];
        for (size_t i = 0; i < kCpuWords; ++i) words[i] = runCpus[i].load(std::memory_order_acquire);
        const uint32_t now = state.load(std::memory_order_relaxed);
        if (countOf(now) != countOf(handOver)) return true;
        cpu_set_t wanted;
        std::memcpy(&wanted, words, sizeof wanted);
        if (CPU_COUNT(&wanted) == 0 || CPU_EQUAL(&wanted, &cpus)) return true;
        if (sched_setaffinity(0, sizeof wanted, &wanted) != 0) return false;
        cpus = wanted;
        cpusTag.store(cudacpu::cpusTag(cpus), std::memory_order_relaxed);
        return true;
    }
};

// One worker a run took, and the word that handed it the run.
struct ThreadPool::Hire {
    Worker* worker;
    uint32_t assigned;
};

std::atomic<long>& ThreadPool::wakeCalls() {
    return wakeCallCount;
}

ThreadPool::ThreadPool(unsigned maxWorkers)
    : maxWorkers_(maxWorkers), workers_(std::make_unique<std::unique_ptr<Worker>[]>(maxWorkers)) {}

ThreadPool::~ThreadPool() {
    const unsigned started = started_.load(std::memory_order_acquire);
    for (unsigned i = 0; i < started; ++i) workers_[i]->state.store(kStopping, std::memory_order_seq_cst);
    wakeSleepers(~0u);
    for (unsigned i = 0; i < started; ++i) workers_[i]->thread.join();
}

void ThreadPool::workerLoop(Worker& self) {
    uint32_t state = self.state.load(std::memory_order_acquire);
    uint32_t seenHandOver = 0;  // the count of the last hand-over whose CPUs were taken on
    bool onRunCpus = true;
    // Woken since its last wait: the kernel may have run it on the CPU of a
    // thread that a run waits for, in that thread's place.
    bool woken = false;
    for (;;) {
        // A launch runs only where its launching thread may run: a worker
        // takes on a run's CPUs when it is handed the run, and one that
        // cannot stays out of it.
        if (countOf(state) != seenHandOver && kindOf(state) != kReserved && kindOf(state) != kStopping) {
            seenHandOver = countOf(state);
            onRunCpus = self.moveTo(state);
        }
        switch (kindOf(state)) {
            case kIdle: {
                // Awake for kSpinNs, or until kSpinNs after the end of a run
                // that ended meanwhile: a worker done with its part before the
                // others finished theirs is still awake for the next launch.
                const int64_t idleSince = nowNs();
                const Waiting how = woken && sharesCpuWithRun(self) ? Waiting::kYielding : Waiting::kSpinning;
                woken = false;
                const auto waiting = [&](int64_t now) {
                    const int64_t since = std::max(idleSince, lastRunEnd_.load(std::memory_order_relaxed));
                    return now < since + kSpinNs ? how : Waiting::kNo;
                };
                if (spinWhile(
                        [&] { return kindOf(state = self.state.load(std::memory_order_acquire)) != kIdle; },
                        waiting))
                    break;
                // No run came: sleep until a hirer wakes this worker. A failed
                // exchange leaves in `state` what came meanwhile.
                if (self.state.compare_exchange_strong(state, withKind(state, kSleeping),
                                                       std::memory_order_acq_rel, std::memory_order_acquire))
                    state = withKind(state, kSleeping);
                break;
            }
            case kSleeping: {
                // A hirer changes the state word, then the wake-up word, then
                // wakes: a worker that still finds itself Sleeping after
                // reading the wake-up word either sleeps before that wake-up
                // or finds the wake-up word changed (all four accesses are
                // sequentially consistent).
                const uint32_t wakeUps = wakeUps_.load(std::memory_order_seq_cst);
                state = self.state.load(std::memory_order_seq_cst);
                if (kindOf(state) != kSleeping) break;
                futexWaitBits(wakeUps_, wakeUps, self.wakeBit);
                woken = true;
                state = self.state.load(std::memory_order_acquire);
                break;
            }
            case kReserved:  // the hand-over is a few stores away
                cpuRelax();
                state = self.state.load(std::memory_order_acquire);
                break;
            case kAssigned:
                if (self.state.compare_exchange_strong(state, withKind(state, kRunning),
                                                       std::memory_order_acq_rel,
                                                       std::memory_order_acquire)) {
                    help(self, withKind(state, kRunning), onRunCpus);
                    state = self.state.load(std::memory_order_acquire);
                }
                break;
            case kRunning:  // only this thread leaves Running, in help
                break;
            case kStopping:
                return;
        }
    }
}

void ThreadPool::help(Worker& self, uint32_t running, bool onRunCpus) {
    Run& run = *self.run;
    const unsigned part = self.part;
    self.cpu.store(sched_getcpu(), std::memory_order_relaxed);
    if (onRunCpus) run.takeChunks(part);
    // Free to hire from here on: the hand-over is not read again.
    self.state.store(withKind(running, kIdle), std::memory_order_release);
    run.finish();
}

bool ThreadPool::sharesCpuWithRun(const Worker& self) const {
    const int cpu = sched_getcpu();
    if (cpu == lastCallerCpu_.load(std::memory_order_relaxed)) return true;
    const unsigned started = started_.load(std::memory_order_acquire);
    for (unsigned i = 0; i < started; ++i) {
        const Worker& other = *workers_[i];
        if (&other != &self && kindOf(other.state.load(std::memory_order_relaxed)) == kRunning &&
            other.cpu.load(std::memory_order_relaxed) == cpu)
            return true;
    }
    return false;
}

unsigned ThreadPool::hire(Run& run, unsigned wanted, Hire* hired) {
    const uint64_t tag = cpusTag(run.cpus);
    const unsigned started = started_.load(std::memory_order_acquire);
    unsigned count = 0;
    // Takes `worker`, last seen in `seen` (Idle or Sleeping), into Reserved
    // and writes it the hand-over of part count + 1.
    const auto reserve = [&](Worker& worker, uint32_t seen) {
        const uint32_t reserved = nextHandOver(seen, kReserved);
        if (!worker.state.compare_exchange_strong(seen, reserved, std::memory_order_seq_cst,
                                                  std::memory_order_relaxed))
            return;
        worker.handOver(run, count + 1);
        hired[count++] = {&worker, withKind(reserved, kAssigned)};
    };
    // Takes free workers of one kind, those on the run's CPUs first.
    const auto take = [&](Kind kind) {
        for (const bool sameCpus : {true, false})
            for (unsigned i = 0; i < started && count < wanted; ++i) {
                Worker& worker = *workers_[i];
                const uint32_t seen = worker.state.load(std::memory_order_relaxed);
                if (kindOf(seen) == kind &&
                    sameCpus == (worker.cpusTag.load(std::memory_order_relaxed) == tag))
                    reserve(worker, seen);
            }
    };

    // Awake workers join within a fraction of a microsecond: each is handed
    // the run as soon as it is taken.
    take(kIdle);
    for (unsigned i = 0; i < count; ++i)
        hired[i].worker->state.store(hired[i].assigned, std::memory_order_release);

    // Sleepers: every one handed the run, then all woken by the caller in
    // one system call. Its return is where the kernel may run a woken worker
    // on the caller's CPU in the caller's place, so by then none is left
    // to wake. (Woken one call each, the first often took the caller's CPU
    // and ran the whole launch alone while the others slept on; and a
    // wake-up that one sleeper passes on to the next costs the run that
    // worker's wake-up latency again.)
    const unsigned firstSleeper = count;
    take(kSleeping);
    uint32_t sleeperBits = 0;
    for (unsigned i = firstSleeper; i < count; ++i) {
        hired[i].worker->state.store(hired[i].assigned, std::memory_order_release);
        sleeperBits |= hired[i].worker->wakeBit;
    }
    if (sleeperBits) wakeSleepers(sleeperBits);

    if (count < wanted) count += startWorkers(run, count, wanted - count, hired + count);
    return count;
}

void ThreadPool::wakeSleepers(uint32_t bits) {
    wakeUps_.fetch_add(1, std::memory_order_seq_cst);
    futexWakeBits(wakeUps_, bits);
    wakeCallCount.fetch_add(1, std::memory_order_relaxed);
}

unsigned ThreadPool::startWorkers(Run& run, unsigned hiredBefore, unsigned wanted, Hire* hired) {
    // Another run starting workers is not waited for: this one goes on with
    // the workers there are.
    std::unique_lock<std::mutex> lock(startMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return 0;
    constexpr uint32_t kFirst = nextHandOver(0, kAssigned);
    unsigned count = 0;
    for (unsigned slot = started_.load(std::memory_order_relaxed); count < wanted && slot < maxWorkers_;
         ++slot) {
        try {
            auto worker = std::make_unique<Worker>(run, hiredBefore + count + 1, kFirst, 1u << (slot % 32));
            worker->thread = std::thread([this, w = worker.get()] { workerLoop(*w); });
            hired[count++] = {worker.get(), kFirst};
            workers_[slot] = std::move(worker);
        } catch (const std::exception&) {
            // The process may start no more threads (a host's or the
            // system's limit, or no memory for a stack): this run goes on
            // with the workers there are, at least with the calling thread.
            break;
        }
        started_.store(slot + 1, std::memory_order_release);
    }
    return count;
}

void ThreadPool::run(uint64_t count, unsigned threads, const cpu_set_t& cpus,
                     const std::function<void(uint64_t, uint64_t)>& work) {
    const unsigned wanted =
        unsigned(std::min<uint64_t>({threads > 1 ? threads - 1 : 0, count ? count - 1 : 0, maxWorkers_}));
    if (wanted == 0) {
        if (count) work(0, count);
        return;
    }
    // Room for the hand-overs on the stack, but on machines of over 65 CPUs.
    constexpr unsigned kInline = 64;
    Run::Part inlineParts[kInline + 1];
    Hire inlineHires[kInline];
    std::unique_ptr<Run::Part[]> moreParts;
    std::unique_ptr<Hire[]> moreHires;
    if (wanted > kInline) {
        moreParts = std::make_unique<Run::Part[]>(wanted + 1);
        moreHires = std::make_unique<Hire[]>(wanted);
    }
    Hire* const hired = moreHires ? moreHires.get() : inlineHires;
    Run run{work, count, cpus, moreParts ? moreParts.get() : inlineParts, wanted + 1};
    if (const int cpu = sched_getcpu(); lastCallerCpu_.load(std::memory_order_relaxed) != cpu)
        lastCallerCpu_.store(cpu, std::memory_order_relaxed);

    const unsigned hiredCount = hire(run, wanted, hired);
    run.takeChunks(0);
    // Every block is claimed: the workers that have not joined yet are not
    // waited for, and the run is taken back from them.
    unsigned joined = 0;
    for (unsigned i = 0; i < hiredCount; ++i) {
        uint32_t expected = hired[i].assigned;
        if (!hired[i].worker->state.compare_exchange_strong(
                expected, withKind(expected, kIdle), std::memory_order_acq_rel, std::memory_order_relaxed))
            ++joined;
    }
    if (joined) run.waitFor(joined);
    lastRunEnd_.store(nowNs(), std::memory_order_relaxed);
}

}  // namespace cudacpu
