// A seccomp filter that refuses openat2 as a container runtime's profile does: every call
// fails with the errno given (ENOSYS, EPERM, EINVAL) and never reaches the kernel; every
// other system call passes. It binds the calling thread and whatever it starts or execs,
// for good, so it belongs in a forked child or in a wrapper process just before exec.
// Header-only; no libseccomp, the filter is a few BPF instructions.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>

namespace test_support {

#if defined(__x86_64__)
inline constexpr unsigned kSeccompArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned kSeccompArch = AUDIT_ARCH_AARCH64;
#else
#error "the openat2 refusal knows no audit architecture for this target"
#endif

// False with errno set when the filter cannot be installed.
inline bool RefuseOpenat2(int error) {
  if (error <= 0 || static_cast<unsigned>(error) > SECCOMP_RET_DATA) {
    errno = EINVAL;
    return false;
  }
  sock_filter program[] = {
      // A call of another architecture's numbering (x32, a 32-bit process) passes untouched.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArch, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  // Without privileges a filter may only be installed once the process can gain none by exec.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace test_support
