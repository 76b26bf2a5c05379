// A host application's session with a bundle, as a host that knows nothing of
// the plug-in's device runtime drives it: this program links no device
// runtime (its images lie in host memory), so the bundle's binaries bring
// their own into the process.
//
//   va_host_session <bundle> [--preload-global LIBRARY] [--cpus N] [SESSION]
//
//   --preload-global  loads LIBRARY with RTLD_GLOBAL first, as a host that
//                     loaded another plug-in's libraries that way would have
//   --cpus            restricts the process to the first N CPUs it may use
//
// and one session (the default: --cycles 1):
//
//   --cycles N        N cycles, each of which loads the bundle (letting the
//                     system unmap it when it is closed), renders one frame,
//                     destroys the instance, unloads the plug-in and closes
//                     the bundle. One line a cycle,
//                       cycle <n> <frame> threads=<threads> rss=<kB>
//                     (the process's threads and resident memory after the
//                     bundle was closed), then "device runtime mapped:
//                     yes|no", whether a CPU device runtime is still mapped.
//   --fork-rounds N   renders a frame, then forks N times without exec (as a
//                     pre-forking render server does); each child renders
//                     through the instance it inherited and a new one:
//                       parent <frame>
//                       round <n> <frame> <frame> threads=<child's threads>
//   --fork-while-rendering N
//                     the same while two more threads of the parent render
//                     instances of their own all the time; the children
//                     render an instance that was idle at the fork.
//   --memory-limit    renders 256x256, 1920x1080 and 3840x2160 frames, then
//                     limits the process's address space to what it holds
//                     plus half of what the 3840x2160 frame took, and renders
//                     the three again through a new instance:
//                       unlimited <size> <frame>   (three lines)
//                       limited <size> <frame>     (three lines)
//   --pinned-first    a thread allowed one CPU renders first, then the main
//                     thread, allowed every CPU the process may use:
//                       pinned <frame> threads=<threads>
//                       unpinned <frame> threads=<threads> ran=<threads that
//                         ran during three renders> narrowed=<threads
//                         allowed fewer CPUs than the main thread>
//   --side-by-side    for each pair of CPU sets of the table in sideBySide,
//                     two host threads, each allowed one set of the pair,
//                     render instances of their own at the same time:
//                       pair <name> <frame> <frame> outside=<threads that
//                         ran beyond both sets, counted from the moment the
//                         workers of the pair before have gone to sleep>
//                     (a thread's frame is "varies" when its renders gave
//                     different frames), then
//                       threads=<the process's threads> online=<CPUs online>
//
// A <frame> is "<status> <digest>" of TestFrame.h's frame (at its size unless
// a line names another). A child that does not end within 30 s is killed by
// its alarm; its round then reads "round <n> signal <number>".

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestFrame.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/Host.h"

namespace {

constexpr unsigned kChildAlarmSeconds = 30;

// A field of a status file ("Threads", "VmRSS", "Cpus_allowed_list"), as text.
std::string statusText(const std::string& file, const std::string& name) {
    std::ifstream status(file);
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            const size_t start = line.find_first_not_of(" \t", name.size() + 1);
            return start == std::string::npos ? "" : line.substr(start);
        }
    return "";
}

long statusField(const std::string& name) {
    return std::atol(statusText("/proc/self/status", name).c_str());
}

bool deviceRuntimeMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libcudacpu") != std::string::npos) return true;
    return false;
}

cpu_set_t allowedCpus() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        throw std::runtime_error("sched_getaffinity failed");
    return allowed;
}

// The calling thread (the main thread: the whole process) on the first
// `count` CPUs it may use.
void restrictToCpus(int count) {
    const cpu_set_t allowed = allowedCpus();
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    if (CPU_COUNT(&chosen) != count) throw std::runtime_error("the process may not run on that many CPUs");
    if (sched_setaffinity(0, sizeof chosen, &chosen) != 0)
        throw std::runtime_error("sched_setaffinity failed");
}

// The threads of the process by id.
std::vector<std::string> taskIds() {
    std::vector<std::string> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ids.push_back(entry->d_name);
        closedir(tasks);
    }
    return ids;
}

// Nanoseconds a thread has run on a CPU (0 once it has ended).
unsigned long long runTime(const std::string& task) {
    std::ifstream stat("/proc/self/task/" + task + "/schedstat");
    unsigned long long nanoseconds = 0;
    stat >> nanoseconds;
    return nanoseconds;
}

// The CPUs of a list such as "0-3,6".
cpu_set_t cpusOfList(const std::string& list) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    size_t at = 0;
    while (at < list.size()) {
        const size_t end = list.find(',', at);
        const std::string range = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t dash = range.find('-');
        const int first = std::atoi(range.c_str());
        const int last = dash == std::string::npos ? first : std::atoi(range.c_str() + dash + 1);
        for (int cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &cpus);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return cpus;
}

// The CPUs a thread of the process may run on.
cpu_set_t taskCpus(const std::string& task) {
    return cpusOfList(statusText("/proc/self/task/" + task + "/status", "Cpus_allowed_list"));
}

bool within(const cpu_set_t& cpus, const cpu_set_t& allowed) {
    cpu_set_t both;
    CPU_AND(&both, &cpus, &allowed);
    return CPU_EQUAL(&both, &cpus);
}

// Runtimes of every thread of the process, to tell later which ran since.
using RunTimes = std::map<std::string, unsigned long long>;
RunTimes runTimes() {
    RunTimes times;
    for (const std::string& task : taskIds()) times[task] = runTime(task);
    return times;
}

// The threads of the process that ran since `before`, those started since among them.
std::vector<std::string> ranSince(const RunTimes& before) {
    std::vector<std::string> ran;
    for (const std::string& task : taskIds()) {
        const auto earlier = before.find(task);
        if (runTime(task) > (earlier == before.end() ? 0 : earlier->second)) ran.push_back(task);
    }
    return ran;
}

// Waits (at most 5 s) until no thread but the calling one has run for 20 ms:
// the runtime's workers wait awake for a moment after their last launch
// before they sleep, and a count of the threads that run starts after that.
void waitUntilQuiet() {
    const std::string self = std::to_string(gettid());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const RunTimes before = runTimes();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::vector<std::string> ran = ranSince(before);
        if (std::all_of(ran.begin(), ran.end(), [&](const std::string& task) { return task == self; }) ||
            std::chrono::steady_clock::now() > deadline)
            return;
    }
}

std::shared_ptr<const ofxhost::HostImage> frameInput(int width = testframe::kWidth,
                                                     int height = testframe::kHeight) {
    return std::make_shared<ofxhost::HostImage>(testframe::gradient(width, height));
}

// One cycle: load, render the test frame, destroy the instance, unload,
// close: "<status> <digest>".
std::string cycle(const std::string& bundlePath) {
    ofxhost::Host host(ofxhost::HostConfig{});
    ofxhost::Bundle bundle(bundlePath, ofxhost::Bundle::Mapping::UnmapOnClose);
    ofxhost::EffectPlugin plugin(host, bundle.plugin(0), bundlePath);
    return testframe::render(plugin);
}

void cycles(const std::string& bundlePath, int count) {
    for (int n = 1; n <= count; ++n) {
        const std::string result = cycle(bundlePath);
        std::printf("cycle %d %s threads=%ld rss=%ld\n", n, result.c_str(), statusField("Threads"),
                    statusField("VmRSS"));
        std::fflush(stdout);
    }
    std::printf("device runtime mapped: %s\n", deviceRuntimeMapped() ? "yes" : "no");
}

// Forks a child that renders through `inherited` and a new instance of
// `plugin`, prints its round line and ends; waits for it.
void forkRound(int round, ofxhost::EffectPlugin& plugin, ofxhost::EffectInstance& inherited) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        alarm(kChildAlarmSeconds);
        const std::string first = testframe::render(inherited, frameInput());
        const std::string second = testframe::render(plugin);
        std::printf("round %d %s %s threads=%ld\n", round, first.c_str(), second.c_str(),
                    statusField("Threads"));
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid failed");
    if (WIFSIGNALED(status)) {
        std::printf("round %d signal %d\n", round, WTERMSIG(status));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("round %d exit %d\n", round, WEXITSTATUS(status));
    }
    std::fflush(stdout);
}

void forkRounds(const std::string& bundlePath, int rounds, bool othersRender) {
    ofxhost::Host host(ofxhost::HostConfig{});
    ofxhost::Bundle bundle(bundlePath);
    ofxhost::EffectPlugin plugin(host, bundle.plugin(0), bundlePath);
    auto kept = testframe::makeInstance(plugin);
    std::printf("parent %s\n", testframe::render(*kept, frameInput()).c_str());

    std::atomic<bool> stop{false};
    std::vector<std::thread> renderers;
    std::vector<std::unique_ptr<ofxhost::EffectInstance>> busy;
    if (othersRender)
        for (int n = 0; n < 2; ++n) {
            busy.push_back(testframe::makeInstance(plugin));
            renderers.emplace_back([&stop, instance = busy.back().get()] {
                while (!stop.load()) testframe::render(*instance, frameInput(320, 180));
            });
        }
    for (int round = 1; round <= rounds; ++round) {
        // Forks at varying points of the other threads' renders.
        if (othersRender) std::this_thread::sleep_for(std::chrono::microseconds(700 * (round % 7)));
        forkRound(round, plugin, *kept);
    }
    stop = true;
    for (std::thread& renderer : renderers) renderer.join();
}

void memoryLimit(const std::string& bundlePath) {
    ofxhost::Host host(ofxhost::HostConfig{});
    ofxhost::Bundle bundle(bundlePath);
    ofxhost::EffectPlugin plugin(host, bundle.plugin(0), bundlePath);
    struct Size {
        const char* name;
        std::shared_ptr<const ofxhost::HostImage> input;
    };
    const Size sizes[] = {{"256x256", frameInput(256, 256)},
                          {"1920x1080", frameInput(1920, 1080)},
                          {"3840x2160", frameInput(3840, 2160)}};
    long largestKb = 0;
    {
        auto instance = testframe::makeInstance(plugin);
        for (const Size& size : sizes) {
            const long before = statusField("VmSize");
            std::printf("unlimited %s %s\n", size.name, testframe::render(*instance, size.input).c_str());
            largestKb = statusField("VmPeak") - before;
        }
    }
    // With the instance gone, no device memory is in use and the runtime
    // holds none: the process holds what it needs besides renders.
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(statusField("VmSize") + largestKb / 2) * 1024;
    if (setrlimit(RLIMIT_AS, &limit) != 0) throw std::runtime_error("setrlimit failed");
    auto instance = testframe::makeInstance(plugin);
    for (int n = 2; n >= 0; --n)
        std::printf("limited %s %s\n", sizes[n].name, testframe::render(*instance, sizes[n].input).c_str());
}

void pinnedFirst(const std::string& bundlePath) {
    ofxhost::Host host(ofxhost::HostConfig{});
    ofxhost::Bundle bundle(bundlePath);
    ofxhost::EffectPlugin plugin(host, bundle.plugin(0), bundlePath);
    const cpu_set_t allowed = allowedCpus();
    std::string pinned;
    std::thread first([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &one);
                break;
            }
        if (sched_setaffinity(0, sizeof one, &one) != 0) {
            pinned = "sched_setaffinity failed";
            return;
        }
        pinned = testframe::render(plugin) + " threads=" + std::to_string(statusField("Threads"));
    });
    first.join();
    std::printf("pinned %s\n", pinned.c_str());

    auto instance = testframe::makeInstance(plugin);
    const auto input = frameInput(480, 270);
    testframe::render(*instance, input);  // starts what the render needs
    const auto before = runTimes();
    std::string frame;
    for (int n = 0; n < 3; ++n) frame = testframe::render(*instance, input);
    const size_t ran = ranSince(before).size();
    int narrowed = 0;
    for (const std::string& task : taskIds()) {
        const cpu_set_t cpus = taskCpus(task);
        narrowed += CPU_COUNT(&cpus) < CPU_COUNT(&allowed);
    }
    std::printf("unpinned %s threads=%ld ran=%zu narrowed=%d\n", frame.c_str(), statusField("Threads"), ran,
                narrowed);
}

// Renders `frames` frames of `instance` on a new host thread allowed `cpus`
// only, into `frame`: the frame, or "varies" when the renders differ.
std::thread pinnedRenderer(const cpu_set_t& cpus, ofxhost::EffectInstance& instance, int frames,
                           std::string& frame) {
    return std::thread([&cpus, &instance, frames, &frame] {
        if (pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus) != 0) {
            frame = "pthread_setaffinity_np failed";
            return;
        }
        const auto input = frameInput();
        for (int n = 0; n < frames; ++n) {
            const std::string rendered = testframe::render(instance, input);
            if (n == 0)
                frame = rendered;
            else if (rendered != frame)
                frame = "varies";
        }
    });
}

void sideBySide(const std::string& bundlePath) {
    ofxhost::Host host(ofxhost::HostConfig{});
    ofxhost::Bundle bundle(bundlePath);
    ofxhost::EffectPlugin plugin(host, bundle.plugin(0), bundlePath);
    const cpu_set_t allowed = allowedCpus();
    std::vector<int> usable;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) usable.push_back(cpu);
    if (usable.size() < 2) throw std::runtime_error("the process may run on one CPU only");
    // The pairs of the table: the first set of a pair is disjoint from the
    // second, but for the last pair, whose one CPU is among all.
    auto setOf = [&](size_t first, size_t last) {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        for (size_t i = first; i < last; ++i) CPU_SET(usable[i], &cpus);
        return cpus;
    };
    const size_t n = usable.size(), half = n / 2, two = std::min<size_t>(2, half);
    const struct {
        const char* name;
        cpu_set_t first, second;
    } pairs[] = {
        {"one-beside-the-others", setOf(0, 1), setOf(1, n)},
        {"two-beside-the-others", setOf(0, two), setOf(two, n)},
        {"halves", setOf(0, half), setOf(half, n)},
        {"one-among-all", setOf(n - 1, n), setOf(0, n)},
    };
    const pid_t mainThread = getpid();
    for (const auto& pair : pairs) {
        auto first = testframe::makeInstance(plugin), second = testframe::makeInstance(plugin);
        waitUntilQuiet();
        const auto before = runTimes();
        std::string firstFrame, secondFrame;
        std::thread one = pinnedRenderer(pair.first, *first, 8, firstFrame);
        std::thread other = pinnedRenderer(pair.second, *second, 8, secondFrame);
        one.join();
        other.join();
        int outside = 0;
        for (const std::string& task : ranSince(before)) {
            if (std::atoi(task.c_str()) == mainThread) continue;
            const cpu_set_t cpus = taskCpus(task);
            outside += !within(cpus, pair.first) && !within(cpus, pair.second);
        }
        std::printf("pair %s %s %s outside=%d\n", pair.name, firstFrame.c_str(), secondFrame.c_str(),
                    outside);
        std::fflush(stdout);
    }
    std::printf("threads=%ld online=%u\n", statusField("Threads"), std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: %s <bundle> [--preload-global LIBRARY] [--cpus N] [--cycles N | --fork-rounds N | "
            "--fork-while-rendering N | --memory-limit | --pinned-first | --side-by-side]\n",
            argv[0]);
        return 2;
    }
    try {
        const std::string bundlePath = argv[1];
        std::string session = "--cycles";
        int count = 1;
        for (int i = 2; i < argc; ++i) {
            const std::string option = argv[i];
            const bool takesValue =
                option != "--memory-limit" && option != "--pinned-first" && option != "--side-by-side";
            if (takesValue && i + 1 >= argc) throw std::runtime_error(option + " needs a value");
            if (option == "--preload-global") {
                if (!dlopen(argv[++i], RTLD_NOW | RTLD_GLOBAL))
                    throw std::runtime_error(std::string("cannot preload: ") + dlerror());
            } else if (option == "--cpus") {
                restrictToCpus(std::atoi(argv[++i]));
            } else if (option == "--cycles" || option == "--fork-rounds" ||
                       option == "--fork-while-rendering") {
                session = option;
                count = std::atoi(argv[++i]);
            } else if (!takesValue) {
                session = option;
            } else {
                throw std::runtime_error("unknown option " + option);
            }
        }
        if (session == "--cycles")
            cycles(bundlePath, count);
        else if (session == "--fork-rounds")
            forkRounds(bundlePath, count, false);
        else if (session == "--fork-while-rendering")
            forkRounds(bundlePath, count, true);
        else if (session == "--memory-limit")
            memoryLimit(bundlePath);
        else if (session == "--pinned-first")
            pinnedFirst(bundlePath);
        else
            sideBySide(bundlePath);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
