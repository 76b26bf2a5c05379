// CPU time that the threads of this process have used, to the nanosecond.
//
// Each thread's own CPU clock is read: unlike the process's clock, or a
// thread's schedstat, it counts the time a thread still running has used
// since the scheduler last took stock, which for a thread that never sleeps
// (a worker waiting awake for work) can be a whole scheduler tick. Threads
// that end meanwhile are not counted.
#pragma once

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace threadtime {

// A thread's CPU clock by its id, as the kernel makes them (the clock
// pthread_getcpuclockid gives for a thread of the process).
inline clockid_t cpuClockOf(pid_t thread) {
    return clockid_t((~unsigned(thread) << 3) | 6);
}

// Nanoseconds of CPU used by every thread of the process, the calling
// thread left out when `withCaller` is false.
inline uint64_t threadsCpuNs(bool withCaller) {
    uint64_t total = 0;
    const pid_t caller = gettid();
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            const pid_t thread = pid_t(std::atoi(entry->d_name));
            timespec used{};
            if ((withCaller || thread != caller) && clock_gettime(cpuClockOf(thread), &used) == 0)
                total += uint64_t(used.tv_sec) * 1'000'000'000u + uint64_t(used.tv_nsec);
        }
        closedir(tasks);
    }
    return total;
}

}  // namespace threadtime
