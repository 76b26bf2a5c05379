// The multithread suite as a plug-in sees it: every thread index runs exactly
// once, also when the machine runs out of threads part of the way.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "ofxMultiThread.h"
#include "ofxhost/Host.h"

namespace ofxhost {
namespace {

struct Calls {
    explicit Calls(unsigned n) : perIndex(n) {}
    std::vector<std::atomic<int>> perIndex;
    std::atomic<int> wrongMax{0};
};

void count(unsigned int index, unsigned int max, void* arg) {
    auto* calls = static_cast<Calls*>(arg);
    if (max != calls->perIndex.size() || index >= max) {
        ++calls->wrongMax;
        return;
    }
    ++calls->perIndex[index];
}

bool eachIndexOnce(const Calls& calls) {
    if (calls.wrongMax != 0) return false;
    for (const auto& n : calls.perIndex)
        if (n != 1) return false;
    return true;
}

const OfxMultiThreadSuiteV1* suiteOf(const Host& host) {
    return static_cast<const OfxMultiThreadSuiteV1*>(host.fetchSuite(kOfxMultiThreadSuite, 1));
}

TEST(HostMultiThreadSuiteTest, EveryIndexRunsOnce) {
    Host host;
    const OfxMultiThreadSuiteV1* suite = suiteOf(host);
    for (unsigned n : {1u, 2u, 7u}) {
        Calls calls(n);
        EXPECT_EQ(suite->multiThread(&count, n, &calls), kOfxStatOK) << n;
        EXPECT_TRUE(eachIndexOnce(calls)) << n;
    }
    EXPECT_EQ(suite->multiThreadIsSpawnedThread(), 0);
}

// More threads than the address space leaves room for: the threads that
// cannot be started must neither abort the host nor skip their index.
TEST(HostMultiThreadSuiteTest, RunningOutOfThreadsStillRunsEveryIndex) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own mappings do not live with an address-space limit";
#else
    Host host;
    const OfxMultiThreadSuiteV1* suite = suiteOf(host);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Room for a few dozen thread stacks on top of what the process maps now.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (256u << 20);
        const rlimit r{limit, limit};
        if (setrlimit(RLIMIT_AS, &r) != 0) _exit(3);
        Calls calls(400);
        const OfxStatus status = suite->multiThread(&count, 400, &calls);
        _exit(status == kOfxStatOK && eachIndexOnce(calls) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace ofxhost
