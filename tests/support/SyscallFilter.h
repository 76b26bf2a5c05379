#pragma once

// A seccomp filter, written by hand, under which chosen system calls fail
// with an errno of the test's choosing, as they fail on a kernel without them
// or in a sandbox that refuses them, while every other call goes on. It is
// installed in a child process (ProgramRun.h), which then runs a program
// under it: the filter lasts through execve and cannot be taken away.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__x86_64__)
#define VA_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define VA_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

// A call refused: every call of the number, or only those whose argument has
// the bits `mask` set to `value` (an open's flags, an ioctl's request).
struct RefusedCall {
    long number;
    int error;
    int argument = -1;
    uint32_t mask = 0;
    uint32_t value = 0;

    static RefusedCall always(long number, int error) { return {number, error}; }
    static RefusedCall when(long number, int error, int argument, uint32_t mask, uint32_t value) {
        return {number, error, argument, mask, value};
    }
};

class SyscallFilter {
  public:
    explicit SyscallFilter(const std::vector<RefusedCall>& calls) {
#ifdef VA_AUDIT_ARCH
        auto load = [this](uint32_t offset) { code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); };
        // The calls of another architecture's numbering are left alone.
        load(offsetof(seccomp_data, arch));
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, VA_AUDIT_ARCH, 1, 0));
        code_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        for (const RefusedCall& call : calls) {
            const bool selective = call.argument >= 0;
            load(offsetof(seccomp_data, nr));
            const unsigned char toTheNext = selective ? 4 : 1;
            code_.push_back(
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call.number), 0, toTheNext));
            if (selective) {
                // The argument's low 32 bits.
                const uint32_t low = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4;
                load(static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * call.argument + low));
                code_.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, call.mask));
                code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call.value, 0, 1));
            }
            code_.push_back(BPF_STMT(
                BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(call.error) & SECCOMP_RET_DATA)));
        }
        code_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        program_.len = static_cast<unsigned short>(code_.size());
        program_.filter = code_.data();
#endif
    }
    SyscallFilter(const SyscallFilter&) = delete;
    SyscallFilter& operator=(const SyscallFilter&) = delete;

    // Whether this machine's architecture is one the filter knows.
    static bool available() {
#ifdef VA_AUDIT_ARCH
        return true;
#else
        return false;
#endif
    }

    const sock_fprog* program() const {
        return &program_;
    }

    // Installs the program in the calling process; safe between fork and
    // exec. No new privileges are taken on afterwards, which a process that
    // is not root needs for a filter of its own.
    static bool install(const sock_fprog* program) {
        return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
               prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, program, 0, 0) == 0;
    }

  private:
    std::vector<sock_filter> code_;
    sock_fprog program_{};
};
