// Telling the service manager how the program is doing, when it runs as a Type=notify
// systemd service: READY=1 once the startup is done, STOPPING=1 when the shutdown begins,
// and WATCHDOG=1 pings while the thread that pings is alive. Outside a service
// ($NOTIFY_SOCKET unset) every call does nothing. The rest of the program sees these
// functions only, never libsystemd.
//
// Every function may be called from any thread (each notification is one datagram).
#pragma once

#include <chrono>
#include <string>

void NotifyServiceReady();
void NotifyServiceStopping();

// STATUS=text: the one line `systemctl status` shows for the service. text holds no line
// break (one is cut there).
void NotifyServiceStatus(const std::string& text);

// One ping of the watchdog. Call it from the thread whose progress the watchdog stands
// for, at least every ServiceWatchdogPingInterval().
void PingServiceWatchdog();

// Half the watchdog time the manager set (WatchdogSec=), so that one late ping is not yet
// a missed one; zero when no watchdog is set for this process.
std::chrono::milliseconds ServiceWatchdogPingInterval();
