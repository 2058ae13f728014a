#include "app/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

void NotifyServiceReady() { sd_notify(0, "READY=1"); }

void NotifyServiceStopping() { sd_notify(0, "STOPPING=1"); }

void PingServiceWatchdog() { sd_notify(0, "WATCHDOG=1"); }

void NotifyServiceStatus(const std::string& text) {
  const std::string line = text.substr(0, text.find('\n'));
  sd_notifyf(0, "STATUS=%s", line.c_str());
}

std::chrono::milliseconds ServiceWatchdogPingInterval() {
  std::uint64_t usec = 0;
  // The variables are left in place (0): a child the program might start inherits nothing
  // it would act on, since WATCHDOG_PID names this process only.
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::chrono::milliseconds(0);
  const auto half = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(usec / 2));
  return half.count() > 0 ? half : std::chrono::milliseconds(1);
}
