#pragma once

// A check run in a child of fork without exec, as a host that forks runs
// the plug-in there.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Forks; the child exits with status 0 when `childTest` holds in it. It
// ends at once, running no exit handling of the parent's: a sanitizer's
// would take the parent's other threads, which the child lacks, for its own.
template <class ChildTest>
void expectInChild(ChildTest childTest) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) syscall(SYS_exit_group, childTest() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
