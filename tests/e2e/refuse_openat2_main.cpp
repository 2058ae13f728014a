// refuse-openat2 ERRNO PROGRAM [ARGUMENT...]: runs PROGRAM (a path) with its arguments and
// the caller's environment, with openat2 refused by a seccomp filter as a container
// runtime's older profile refuses it. ERRNO is ENOSYS, EPERM or EINVAL. The filter is put in
// place before the exec, so the program meets it from its first instruction. Exit status
// 127, with a line on standard error, when the filter or the exec fails.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/support/openat2_refusal.h"

namespace {

struct NamedError {
  const char* name;
  int error;
};

constexpr NamedError kErrors[] = {{"ENOSYS", ENOSYS}, {"EPERM", EPERM}, {"EINVAL", EINVAL}};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: refuse-openat2 ENOSYS|EPERM|EINVAL PROGRAM [ARGUMENT...]\n");
    return 127;
  }
  int error = 0;
  for (const NamedError& named : kErrors) {
    if (std::strcmp(argv[1], named.name) == 0) error = named.error;
  }
  if (error == 0) {
    std::fprintf(stderr, "refuse-openat2: unknown errno name %s\n", argv[1]);
    return 127;
  }
  if (!test_support::RefuseOpenat2(error)) {
    std::fprintf(stderr, "refuse-openat2: cannot install the seccomp filter: %s\n", std::strerror(errno));
    return 127;
  }
  ::execv(argv[2], argv + 2);
  std::fprintf(stderr, "refuse-openat2: cannot run %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
