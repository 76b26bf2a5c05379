// A host application's session with a bundle, as a host that knows nothing of
// the plug-in's device runtime drives it: this program links no device
// runtime (its images lie in host memory), so the bundle's binaries bring
// their own into the process. Each cycle loads the bundle (letting the
// system unmap it when it is closed), renders one frame, destroys the
// instance, unloads the plug-in and closes the bundle:
//
//   va_host_session <bundle> [--cycles N] [--preload-global LIBRARY] [--cpus N]
//
//   --preload-global  loads LIBRARY with RTLD_GLOBAL first, as a host that
//                     loaded another plug-in's libraries that way would have
//   --cpus            restricts the process to the first N CPUs it may use
//
// It prints one line a cycle,
//
//   cycle <n> <status> <digest> threads=<threads> rss=<kB>
//
// (the digest of the frame, the process's threads and resident memory after
// the bundle was closed), then "device runtime mapped: yes|no", whether a
// CPU device runtime is still mapped in the process. The frame is
// TestFrame.h's.

#include <dlfcn.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include "TestFrame.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/Host.h"

namespace {

// A field of /proc/self/status ("Threads", "VmRSS"), as a number.
long statusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

bool deviceRuntimeMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libcudacpu") != std::string::npos) return true;
    return false;
}

void restrictToCpus(int count) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        throw std::runtime_error("sched_getaffinity failed");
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

// One cycle: load, render the test frame, destroy the instance, unload,
// close: "<status> <digest>".
std::string cycle(const std::string& bundlePath) {
    ofxhost::Host host(ofxhost::HostConfig{});
    ofxhost::Bundle bundle(bundlePath, ofxhost::Bundle::Mapping::UnmapOnClose);
    ofxhost::EffectPlugin plugin(host, bundle.plugin(0), bundlePath);
    return testframe::render(plugin);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <bundle> [--cycles N] [--preload-global LIBRARY] [--cpus N]\n",
                     argv[0]);
        return 2;
    }
    try {
        int cycles = 1;
        for (int i = 2; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            if (option == "--cycles") {
                cycles = std::atoi(argv[i + 1]);
            } else if (option == "--preload-global") {
                if (!dlopen(argv[i + 1], RTLD_NOW | RTLD_GLOBAL))
                    throw std::runtime_error(std::string("cannot preload: ") + dlerror());
            } else if (option == "--cpus") {
                restrictToCpus(std::atoi(argv[i + 1]));
            } else {
                throw std::runtime_error("unknown option " + option);
            }
        }
        for (int n = 1; n <= cycles; ++n) {
            const std::string result = cycle(argv[1]);
            std::printf("cycle %d %s threads=%ld rss=%ld\n", n, result.c_str(), statusField("Threads"),
                        statusField("VmRSS"));
            std::fflush(stdout);
        }
        std::printf("device runtime mapped: %s\n", deviceRuntimeMapped() ? "yes" : "no");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
