#include "tools/common/tool_support.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "platform/files/settings.h"

std::string DefaultServerUrl() {
  const char* url = std::getenv("CORVALE_BUS_URL");
  return url != nullptr && *url != '\0' ? url : kDefaultBusUrl;
}

namespace {

sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  return set;
}

}  // namespace

void BlockEndSignals() {
  sigset_t set = EndSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForEnd() {
  sigset_t set = EndSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
}

void RequestEnd() { kill(getpid(), SIGUSR1); }
