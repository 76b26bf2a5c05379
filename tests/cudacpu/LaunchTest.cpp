// Kernel launches: geometry, configuration errors, surface traps, launch
// counts, independence from the worker count and the CPUs launches run on.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CopyTextureKernel.h"
#include "DeviceFixture.h"
#include "ThreadsCpuTime.h"

namespace ct = cudacpu::testing;

namespace {

// The sample kernel's source and target: a pattern image in a float4 array
// with a texture (clamped, linear, normalised) and an output array with a surface.
struct Frame {
    Frame(int srcWidth, int srcHeight, int dstWidth, int dstHeight) : width(dstWidth), height(dstHeight) {
        source = makeArray(srcWidth, srcHeight, patternImage(srcWidth, srcHeight));
        cudaResourceDesc res = arrayResource(source);
        cudaTextureDesc desc = textureDesc(cudaAddressModeClamp, cudaFilterModeLinear, true);
        EXPECT_EQ(cudaCreateTextureObject(&tex, &res, &desc, nullptr), cudaSuccess);
        target = makeArray(dstWidth, dstHeight, std::vector<float4>(size_t(dstWidth) * dstHeight));
        cudaResourceDesc out = arrayResource(target);
        EXPECT_EQ(cudaCreateSurfaceObject(&surf, &out), cudaSuccess);
    }
    ~Frame() {
        cudaDestroySurfaceObject(surf);
        cudaDestroyTextureObject(tex);
        cudaFreeArray(target);
        cudaFreeArray(source);
    }
    std::vector<float4> result() { return readArray(target, width, height); }

    int width, height;
    cudaArray_t source = nullptr, target = nullptr;
    cudaTextureObject_t tex = 0;
    cudaSurfaceObject_t surf = 0;
};

// A kernel whose parameters fill CUDA's parameter space exactly: the pointer
// at 0, the record's 32,756 bytes after it. One byte more does not compile
// (tests/cudacpu/KernelParameterLimit.cpp).
struct RestOfParameterSpace {
    unsigned char bytes[32764 - sizeof(void*)];
};

__global__ void lastByteKernel(unsigned char* out, va::KernelArg<RestOfParameterSpace> parameters) {
    *out = parameters.bytes[sizeof(parameters.bytes) - 1];
}

// A record larger than a by-value parameter may be, read in place.
struct Offsets {
    int values[40];
};

__global__ void offsetKernel(va::KernelArg<Offsets> offsets, int* out, int count) {
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < count) out[i] = offsets.values[i % 40] + i;
}

// Where the blocks of one launch ran: each block's CPU and thread.
struct BlockPlaces {
    explicit BlockPlaces(unsigned blocks) : cpus(blocks), threads(blocks) {}
    std::vector<int> cpus;
    std::vector<pid_t> threads;

    // Every block ran on one of `allowed`, on no more threads than it holds.
    void expectWithin(const cpu_set_t& allowed) const {
        for (size_t block = 0; block < cpus.size(); ++block)
            ASSERT_TRUE(CPU_ISSET(cpus[block], &allowed))
                << "block " << block << " ran on CPU " << cpus[block];
        std::vector<pid_t> distinct = threads;
        std::sort(distinct.begin(), distinct.end());
        EXPECT_LE(size_t(std::unique(distinct.begin(), distinct.end()) - distinct.begin()),
                  size_t(CPU_COUNT(&allowed)));
    }
};

__device__ void notePlace(BlockPlaces* places) {
    places->cpus[blockIdx.x] = sched_getcpu();
    places->threads[blockIdx.x] = gettid();
}

// Each block notes where it ran, after a little work so that the workers
// join in.
__global__ void whereKernel(BlockPlaces* places) {
    if (threadIdx.x != 0) return;
    volatile unsigned spin = 0;
    for (unsigned i = 0; i < 20000; ++i) spin = spin + i;
    notePlace(places);
}

// Keeps a launch in flight: block 0 waits for `release` (at most 20 s).
struct Gate {
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
};

__global__ void gateKernel(BlockPlaces* places, Gate* gate) {
    notePlace(places);
    if (blockIdx.x != 0) return;
    gate->started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!gate->release && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Tells whether a launch ran on more than one thread: block 0 waits (at
// most `patience`) until a block has run on a thread other than the first,
// which comes at once when the launch has a worker, and never when it runs
// on its launching thread alone (that thread runs block 0 first).
struct Meeting {
    explicit Meeting(std::chrono::milliseconds wait) : patience(wait) {}
    const std::chrono::milliseconds patience;
    std::atomic<pid_t> first{0};
    std::atomic<bool> met{false};
};

__global__ void meetKernel(BlockPlaces* places, Meeting* meeting) {
    notePlace(places);
    const pid_t self = gettid();
    pid_t first = 0;
    if (!meeting->first.compare_exchange_strong(first, self) && first != self) meeting->met = true;
    if (blockIdx.x != 0) return;
    const auto deadline = std::chrono::steady_clock::now() + meeting->patience;
    while (!meeting->met && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Holds every block of a launch until `expected` threads have each entered
// one (at most 10 s): a thread that joins the launch late still finds blocks
// left, so a launch on that many threads meets them all.
struct Rendezvous {
    explicit Rendezvous(int threads) : expected(threads) {}
    const int expected;
    std::atomic<pid_t> seen[64] = {};
    std::atomic<int> arrived{0};
};

__global__ void rendezvousKernel(Rendezvous* rendezvous) {
    const pid_t self = gettid();
    for (std::atomic<pid_t>& slot : rendezvous->seen) {
        pid_t held = 0;
        if (slot.compare_exchange_strong(held, self)) {
            ++rendezvous->arrived;
            break;
        }
        if (held == self) break;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rendezvous->arrived < rendezvous->expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

std::vector<int> usableCpus() {
    cpu_set_t process;
    EXPECT_EQ(sched_getaffinity(0, sizeof process, &process), 0);
    std::vector<int> usable;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &process)) usable.push_back(cpu);
    return usable;
}

cpu_set_t cpuSet(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    return set;
}

// A host thread allowed `cpus` only, running `body`.
template <class Body>
std::thread pinnedThread(const cpu_set_t& cpus, Body body) {
    return std::thread([cpus, body] {
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus), 0);
        body();
    });
}

// The distinct threads but the calling one among `threads`.
std::vector<pid_t> otherThreads(std::vector<pid_t> threads) {
    std::sort(threads.begin(), threads.end());
    threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
    threads.erase(std::remove(threads.begin(), threads.end(), gettid()), threads.end());
    return threads;
}

// A field of a thread's /proc status ("State", "voluntary_ctxt_switches").
std::string taskStatus(pid_t thread, const std::string& field) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            const size_t value = line.find_first_not_of(" \t", field.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    return {};
}

// Threads held in a SIGUSR1 handler until released: a worker held there can
// neither start its part of a run nor go to sleep.
std::atomic<int> heldThreads{0};
std::atomic<bool> releaseHeld{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void holdUntilReleased(int) {
    heldThreads.fetch_add(1);
    const timespec millisecond{0, 1000000};
    while (!releaseHeld.load()) nanosleep(&millisecond, nullptr);
    heldThreads.fetch_sub(1);
}

}  // namespace

TEST_F(DeviceTest, KernelParametersFillingTheParameterSpaceLaunch) {
    static_assert(cudacpu::detail::parameterBytes<unsigned char*, RestOfParameterSpace>() == 32764);
    static_assert(cudacpu::detail::parameterBytes<char, double, char>() == 17);
    auto parameters = std::make_unique<RestOfParameterSpace>();
    parameters->bytes[sizeof(parameters->bytes) - 1] = 42;
    unsigned char* out = nullptr;
    ASSERT_EQ(cudaMallocManaged(reinterpret_cast<void**>(&out), 1), cudaSuccess);
    ASSERT_EQ(va::launchKernel<lastByteKernel>(dim3(1), dim3(1), 0, nullptr, out, *parameters), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(*out, 42);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

TEST_F(DeviceTest, RecordsReadInPlaceAreTheLaunchsOwnCopy) {
    // Deferred: the kernel runs at the synchronisation, after the caller has
    // changed and freed its record; every thread on every worker reads the
    // record as it was at the launch.
    ct::setDeferred(true);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    constexpr int kCount = 1000;
    int* out = nullptr;
    ASSERT_EQ(cudaMallocManaged(reinterpret_cast<void**>(&out), kCount * sizeof(int)), cudaSuccess);
    for (unsigned workers : {1u, 3u}) {
        ct::setWorkerThreads(workers);
        auto offsets = std::make_unique<Offsets>();
        for (int k = 0; k < 40; ++k) offsets->values[k] = 100 * k;
        ASSERT_EQ(va::launchKernel<offsetKernel>(dim3((kCount + 63) / 64), dim3(64), 0, stream, *offsets, out,
                                                 kCount),
                  cudaSuccess);
        std::fill(std::begin(offsets->values), std::end(offsets->values), -1);
        offsets.reset();
        ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
        for (int i = 0; i < kCount; ++i) ASSERT_EQ(out[i], 100 * (i % 40) + i) << "workers " << workers;
    }
    ct::setWorkerThreads(0);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST_F(DeviceTest, GridLargerThanTheImageWritesEveryPixelOnce) {
    Frame frame(37, 23, 37, 23);
    ASSERT_EQ(launchCopyTextureGrid(frame.tex, frame.surf, 37, 23, 2.0f, dim3(4, 4), dim3(16, 16), 0),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<float4> out = frame.result();
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            float4 p = pattern(x, y);
            ASSERT_TRUE(sameFloat4(out[size_t(y) * 37 + x], make_float4(2 * p.x, 2 * p.y, 2 * p.z, 2 * p.w)))
                << x << "," << y;
        }
    EXPECT_EQ(ct::launchCount("copyTextureKernel"), 1);
}

TEST_F(DeviceTest, ResultsDoNotDependOnTheWorkerCount) {
    // A resampling launch (every sample filtered) over many blocks.
    Frame frame(301, 187, 257, 131);
    std::vector<float4> results[2];
    const unsigned workers[2] = {1, 8};
    for (int run = 0; run < 2; ++run) {
        ct::setWorkerThreads(workers[run]);
        ASSERT_EQ(launchCopyTexture(frame.tex, frame.surf, frame.width, frame.height, 0.75f, 0), cudaSuccess);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        results[run] = frame.result();
    }
    ct::setWorkerThreads(0);
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(float4)), 0);
    EXPECT_EQ(ct::launchCount("copyTextureKernel"), 2);
}

TEST_F(DeviceTest, LaunchesFromSeveralHostThreadsRunConcurrently) {
    // Instances render on different host threads at once, their launches
    // sharing the pool's workers: each gets its own results.
    Frame first(64, 48, 64, 48), second(64, 48, 64, 48);
    auto render = [](Frame& frame, float gain) {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(launchCopyTexture(frame.tex, frame.surf, frame.width, frame.height, gain, nullptr),
                      cudaSuccess);
            EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
        }
    };
    std::thread other(render, std::ref(second), 3.0f);
    render(first, 2.0f);
    other.join();
    std::vector<float4> a = first.result(), b = second.result();
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(a[size_t(y) * 64 + x].z, 2.0f * pattern(x, y).z) << x << "," << y;
            ASSERT_EQ(b[size_t(y) * 64 + x].z, 3.0f * pattern(x, y).z) << x << "," << y;
        }
    EXPECT_EQ(ct::launchCount("copyTextureKernel"), 40);
}

// A launch runs where its launching thread may run: on as many threads as it
// has CPUs at most, and on those CPUs only, whatever threads launched before
// (the workers started for a launcher allowed every CPU, then launchers
// allowed fewer, then every CPU again).
TEST_F(DeviceTest, LaunchRunsOnTheCpusOfItsLaunchingThread) {
    const std::vector<int> usable = usableCpus();
    if (usable.size() < 3) GTEST_SKIP() << "needs three CPUs";
    constexpr unsigned kBlocks = 2048;
    const size_t all = usable.size();
    for (const size_t allowed : {all, size_t(2), size_t(1), all}) {
        SCOPED_TRACE(std::to_string(allowed) + " CPUs");
        const cpu_set_t launcherCpus = cpuSet({usable.begin(), usable.begin() + allowed});
        BlockPlaces places(kBlocks);
        pinnedThread(launcherCpus, [&] {
            ASSERT_EQ(va::launchKernel<whereKernel>(dim3(kBlocks), dim3(32), 0, nullptr, &places),
                      cudaSuccess);
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        }).join();
        places.expectWithin(launcherCpus);
    }
}

// Host threads pinned to different CPUs launch at once: while one launch is
// in flight (held by its block 0), a launch from the other thread gets
// workers whenever its thread has more than one CPU, and each launch runs on
// its own launcher's CPUs only, on no more threads than it has. A launch
// that runs alone holds nothing the other needs.
TEST_F(DeviceTest, LaunchesFromThreadsOnOtherCpusGetWorkersSideBySide) {
    const std::vector<int> usable = usableCpus();
    if (usable.size() < 2) GTEST_SKIP() << "needs two CPUs";
    const auto first = [&](size_t n) { return std::vector<int>(usable.begin(), usable.begin() + n); };
    const auto rest = [&](size_t n) { return std::vector<int>(usable.begin() + n, usable.end()); };
    const size_t half = usable.size() / 2;
    const struct {
        const char* what;
        std::vector<int> inFlight, launching;
    } cases[] = {
        {"one CPU beside the others", first(1), rest(1)},
        {"two CPUs beside the others", first(std::min<size_t>(2, half)), rest(std::min<size_t>(2, half))},
        {"halves", first(half), rest(half)},
        {"the others beside one CPU", rest(1), first(1)},
        {"one CPU among all", {usable.back()}, usable},
    };
    constexpr unsigned kBlocks = 256;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const cpu_set_t inFlightCpus = cpuSet(c.inFlight), launchingCpus = cpuSet(c.launching);
        BlockPlaces held(kBlocks), launched(kBlocks);
        Gate gate;
        // A launch that must get workers meets one at once; one that must not
        // is given a moment to.
        const bool getsWorkers = c.launching.size() > 1;
        Meeting meeting(getsWorkers ? std::chrono::seconds(10) : std::chrono::milliseconds(100));
        std::thread inFlight = pinnedThread(inFlightCpus, [&] {
            EXPECT_EQ(va::launchKernel<gateKernel>(dim3(kBlocks), dim3(1), 0, nullptr, &held, &gate),
                      cudaSuccess);
            EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
        });
        while (!gate.started) std::this_thread::yield();
        pinnedThread(launchingCpus, [&] {
            EXPECT_EQ(va::launchKernel<meetKernel>(dim3(kBlocks), dim3(1), 0, nullptr, &launched, &meeting),
                      cudaSuccess);
            EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
        }).join();
        const bool stillInFlight = !gate.release;
        gate.release = true;
        inFlight.join();
        EXPECT_TRUE(stillInFlight);
        EXPECT_EQ(meeting.met, getsWorkers) << "whether the other launch got workers";
        held.expectWithin(inFlightCpus);
        launched.expectWithin(launchingCpus);
    }
}

// A run does not wait for workers it was handed to that have not started
// their part: with every worker that ran the last launch held (in a signal
// handler), the next launch, which is handed to them since they are idle,
// returns while they are still held, its blocks run by the threads free.
TEST_F(DeviceTest, ALaunchDoesNotWaitForWorkersThatHaveNotJoinedIt) {
    if (usableCpus().size() < 2) GTEST_SKIP() << "needs two CPUs";
    constexpr unsigned kBlocks = 2048;
    BlockPlaces first(kBlocks);
    ASSERT_EQ(va::launchKernel<whereKernel>(dim3(kBlocks), dim3(32), 0, nullptr, &first), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<pid_t> workers = otherThreads(first.threads);
    ASSERT_FALSE(workers.empty()) << "no worker ran the first launch";

    struct sigaction hold {
    }, previous{};
    hold.sa_handler = holdUntilReleased;
    sigemptyset(&hold.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &hold, &previous), 0);
    releaseHeld = false;
    for (pid_t worker : workers) ASSERT_EQ(tgkill(getpid(), worker, SIGUSR1), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heldThreads < int(workers.size()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(heldThreads, int(workers.size()));

    // Released after 20 s at most, should the launch wait for them.
    std::atomic<bool> returned{false};
    std::thread releaser([&] {
        const auto latest = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!returned && std::chrono::steady_clock::now() < latest)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        releaseHeld = true;
    });
    BlockPlaces second(kBlocks);
    EXPECT_EQ(va::launchKernel<whereKernel>(dim3(kBlocks), dim3(32), 0, nullptr, &second), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const bool returnedWhileHeld = !releaseHeld;
    returned = true;
    releaser.join();
    while (heldThreads > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(sigaction(SIGUSR1, &previous, nullptr), 0);

    EXPECT_TRUE(returnedWhileHeld) << "the launch waited for workers that could not start";
    for (unsigned block = 0; block < kBlocks; ++block)
        ASSERT_FALSE(std::binary_search(workers.begin(), workers.end(), second.threads[block]))
            << "block " << block << " ran on a held worker";
    // Released, the workers help the next launch again.
    BlockPlaces third(kBlocks);
    Meeting meeting(std::chrono::seconds(10));
    ASSERT_EQ(va::launchKernel<meetKernel>(dim3(kBlocks), dim3(1), 0, nullptr, &third, &meeting),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_TRUE(meeting.met);
}

// The frame after a pause, as a viewer plays: the workers have gone to
// sleep, and the launch wakes every one it takes with a single system call
// (one call each left the launching thread to be put off its CPU by the
// first worker it woke, before it had woken the others). Every one it woke
// joins it.
TEST_F(DeviceTest, ALaunchWakesTheWorkersItFindsAsleepInOneCall) {
    constexpr int kThreads = 4;
    constexpr unsigned kBlocks = 256;
    ct::setWorkerThreads(kThreads);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        if (frame > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ct::resetCounters();
        Rendezvous rendezvous(kThreads);
        ASSERT_EQ(va::launchKernel<rendezvousKernel>(dim3(kBlocks), dim3(1), 0, nullptr, &rendezvous),
                  cudaSuccess);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(rendezvous.arrived, kThreads);
        // Workers still awake (a loaded machine) need no wake-up at all.
        EXPECT_LE(ct::workerWakeUpCalls(), 1);
    }
    ct::setWorkerThreads(0);
}

// A launch wakes only the sleepers it takes: one from a thread allowed two
// CPUs takes one worker, and every other one sleeps on through it.
TEST_F(DeviceTest, ALaunchWakesOnlyTheSleepersItTakes) {
    const std::vector<int> usable = usableCpus();
    if (usable.size() < 3) GTEST_SKIP() << "needs three CPUs";
    if (usable.size() > 33) GTEST_SKIP() << "workers share wake-up bits";
    constexpr unsigned kBlocks = 2048;
    // A launch on every CPU meets every worker of the pool.
    Rendezvous everyone(int(usable.size()));
    ASSERT_EQ(va::launchKernel<rendezvousKernel>(dim3(kBlocks), dim3(1), 0, nullptr, &everyone), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(everyone.arrived, int(usable.size()));
    const std::vector<pid_t> workers =
        otherThreads({std::begin(everyone.seen), std::begin(everyone.seen) + everyone.arrived});

    // Each worker's count of sleeps once every one has slept through 50 ms
    // (a worker counts a sleep as it falls asleep, and may block for a moment
    // while it waits awake); empty if they do not settle within 10 s.
    const auto settledSleeps = [&] {
        const auto sample = [&] {
            std::vector<std::string> sleeps;
            for (pid_t worker : workers)
                sleeps.push_back(taskStatus(worker, "State").substr(0, 1) + " " +
                                 taskStatus(worker, "voluntary_ctxt_switches"));
            return sleeps;
        };
        const auto asleep = [](const std::vector<std::string>& sleeps) {
            return std::all_of(sleeps.begin(), sleeps.end(),
                               [](const std::string& s) { return s[0] == 'S'; });
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (std::vector<std::string> last = sample(); std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::vector<std::string> now = sample();
            if (asleep(now) && now == last) return now;
            last = std::move(now);
        }
        return std::vector<std::string>();
    };
    const std::vector<std::string> before = settledSleeps();
    ASSERT_FALSE(before.empty()) << "the workers did not go to sleep";

    BlockPlaces second(kBlocks);
    Meeting meeting(std::chrono::seconds(10));
    pinnedThread(cpuSet({usable[0], usable[1]}), [&] {
        EXPECT_EQ(va::launchKernel<meetKernel>(dim3(kBlocks), dim3(1), 0, nullptr, &second, &meeting),
                  cudaSuccess);
        EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    }).join();
    EXPECT_TRUE(meeting.met) << "the launch got no worker";
    const std::vector<std::string> after = settledSleeps();
    ASSERT_FALSE(after.empty()) << "the workers did not go back to sleep";
    size_t woken = 0;
    for (size_t i = 0; i < workers.size(); ++i) woken += after[i] != before[i];
    EXPECT_EQ(woken, 1u) << "workers woken by a launch that took one";
}

// Workers wait awake for a moment after a launch, then sleep: over the
// second after the last launch, the pool uses next to no CPU.
TEST_F(DeviceTest, AnIdlePoolSleeps) {
    if (usableCpus().size() < 2) GTEST_SKIP() << "needs two CPUs";
    constexpr unsigned kBlocks = 2048;
    for (int i = 0; i < 20; ++i) {
        BlockPlaces places(kBlocks);
        ASSERT_EQ(va::launchKernel<whereKernel>(dim3(kBlocks), dim3(32), 0, nullptr, &places), cudaSuccess);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    }
    const uint64_t before = threadtime::threadsCpuNs(false);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(threadtime::threadsCpuNs(false) - before, 20'000'000u)
        << "nanoseconds the workers ran while idle";
}

TEST_F(DeviceTest, BadConfigurationsFailAtTheLaunch) {
    Frame frame(4, 4, 4, 4);
    struct Case {
        const char* what;
        dim3 grid, block;
    };
    const Case cases[] = {
        {"empty block", dim3(1), dim3(0)},
        {"1025 threads", dim3(1), dim3(1025)},
        {"33 x 32 threads", dim3(1), dim3(33, 32)},
        {"block z of 65", dim3(1), dim3(1, 1, 65)},
        {"grid y of 65536", dim3(1, 65536), dim3(1)},
        {"empty grid", dim3(0), dim3(16)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(launchCopyTextureGrid(frame.tex, frame.surf, 4, 4, 1.0f, c.grid, c.block, 0),
                  cudaErrorInvalidConfiguration)
            << c.what;
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << c.what;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
    }
    cudaStream_t destroyed = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&destroyed, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(destroyed), cudaSuccess);
    EXPECT_EQ(launchCopyTexture(frame.tex, frame.surf, 4, 4, 1.0f, destroyed),
              cudaErrorInvalidResourceHandle);
    cudaGetLastError();
    EXPECT_EQ(ct::launchCount("copyTextureKernel"), 0);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);  // configuration errors are not sticky

    ct::failCall("cudaLaunchKernel", 1, cudaErrorLaunchFailure);
    EXPECT_EQ(launchCopyTexture(frame.tex, frame.surf, 4, 4, 1.0f, 0), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
}

TEST_F(DeviceTest, SurfacesAreReadAndRewrittenInPlace) {
    Frame frame(2, 2, 11, 5);
    std::vector<float4> image = patternImage(11, 5);
    ASSERT_EQ(cudaMemcpy2DToArray(frame.target, 0, 0, image.data(), 11 * sizeof(float4), 11 * sizeof(float4),
                                  5, cudaMemcpyHostToDevice),
              cudaSuccess);
    ASSERT_EQ(scaleSurfaceInPlace(frame.surf, 11, 5, -2.0f), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<float4> out = frame.result();
    for (size_t i = 0; i < out.size(); ++i) {
        const float4& p = image[i];
        EXPECT_TRUE(sameFloat4(out[i], make_float4(-2 * p.x, -2 * p.y, -2 * p.z, -2 * p.w))) << i;
    }
}

TEST_F(DeviceTest, SurfaceBoundaryModes) {
    Frame frame(2, 2, 3, 2);
    const float4 v = make_float4(1, 2, 3, 4);
    const int row = 3 * sizeof(float4);
    // Zero mode drops the write; clamp mode moves it to the nearest element.
    ASSERT_EQ(writeSurface(frame.surf, row, 0, v, cudaBoundaryModeZero), cudaSuccess);
    ASSERT_EQ(writeSurface(frame.surf, row + 32, 5, v, cudaBoundaryModeClamp), cudaSuccess);
    ASSERT_EQ(writeSurface(frame.surf, 16, 1, v, cudaBoundaryModeTrap), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<float4> out = frame.result();
    EXPECT_TRUE(sameFloat4(out[2], make_float4(0, 0, 0, 0)));
    EXPECT_TRUE(sameFloat4(out[5], v));  // clamped to (2, 1)
    EXPECT_TRUE(sameFloat4(out[4], v));  // the in-bounds write at (1, 1)
}

TEST_F(DeviceTest, SurfaceWritesThatTrapFaultAtTheNextSynchronisation) {
    struct Case {
        const char* what;
        int x, y;
        cudaError_t error;
    };
    const Case cases[] = {
        {"past the row", 3 * 16, 0, cudaErrorLaunchFailure},
        {"below the first row", 0, -1, cudaErrorLaunchFailure},
        {"x not a multiple of the element", 8, 0, cudaErrorMisalignedAddress},
    };
    for (const Case& c : cases) {
        {
            Frame frame(2, 2, 3, 2);
            ASSERT_EQ(writeSurface(frame.surf, c.x, c.y, make_float4(1, 1, 1, 1), cudaBoundaryModeTrap),
                      cudaSuccess)
                << c.what;
            EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
            EXPECT_EQ(cudaStreamSynchronize(0), c.error) << c.what;
            EXPECT_EQ(cudaGetLastError(), c.error) << c.what;
            cudaArray_t more = nullptr;
            cudaChannelFormatDesc desc = cudaCreateChannelDesc<float4>();
            EXPECT_EQ(cudaMallocArray(&more, &desc, 1, 1), c.error) << c.what;
        }
        ct::resetDevice();  // a faulted context only comes back through a reset
    }
}

TEST_F(DeviceTest, SurfacesNeedTheLoadStoreFlag) {
    cudaChannelFormatDesc desc = cudaCreateChannelDesc<float4>();
    cudaArray_t plain = nullptr;
    ASSERT_EQ(cudaMallocArray(&plain, &desc, 2, 2), cudaSuccess);
    cudaResourceDesc res = arrayResource(plain);
    cudaSurfaceObject_t surf = 0;
    EXPECT_EQ(cudaCreateSurfaceObject(&surf, &res), cudaErrorInvalidValue);
    cudaGetLastError();
    EXPECT_EQ(cudaFreeArray(plain), cudaSuccess);
}
