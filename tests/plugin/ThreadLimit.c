/* A host process's thread limit, preloaded into a test process: after the
   number of threads that VA_THREAD_LIMIT names have started, every further
   pthread_create fails with EAGAIN, as it does when a process reaches its
   limit of threads (RLIMIT_NPROC, or a container's pids limit). Without the
   variable, threads start as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

typedef int (*CreateFunction)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static int started;

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    static CreateFunction create;
    if (!create) create = (CreateFunction)dlsym(RTLD_NEXT, "pthread_create");
    const char* limit = getenv("VA_THREAD_LIMIT");
    if (limit && __atomic_fetch_add(&started, 1, __ATOMIC_RELAXED) >= atoi(limit)) return EAGAIN;
    return create(thread, attributes, start, argument);
}
