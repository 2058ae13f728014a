// taveloproxy: the operator window and the controller behind it. --help and --version are
// answered before anything is created; every other argument is ignored. A second proxy for
// the same station ends with exit status 1 before it opens a window or connects anywhere.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "app/command_line.h"
#include "app/display_probe.h"
#include "app/exit_guard.h"
#include "app/proxy_controller.h"
#include "app/service_notifier.h"
#include "app/station_lock.h"
#include "app/stdout_line_writer.h"
#include "app/stop_signals.h"
#include "app/taveloproxy_app.h"
#include "app/taveloproxy_dlg.h"
#include "ctrl/proxy_settings.h"
#include "platform/bus/bus_classes.h"
#include "platform/bus/bus_options.h"
#include "platform/bus/bus_settings_check.h"
#include "platform/diag/diagnostics.h"
#include "wire/message_catalog.h"
#include "platform/files/settings.h"

namespace {

// OK, SIGTERM and SIGINT end the program within two seconds whatever the bus does; the
// orderly end takes milliseconds with a healthy bus and well under a second without one, so
// the guard rarely has to act.
constexpr std::chrono::milliseconds kLongestEnd{1800};
// How often the service manager's status line is looked at: a change of the Tavelo link or
// the bus shows within a second, and a busy relay costs one datagram a second.
constexpr std::chrono::milliseconds kServiceStatusPoll{1000};

constexpr int kExitStationServed = 1;
// EX_CONFIG of sysexits.h: the unit does not restart the program on it.
constexpr int kExitConfiguration = 78;

// With no window system to reach, or a display that does not answer, Qt would abort; the
// program runs as a service does. Before QApplication and before any thread exists, so
// setenv races with nothing.
void FallBackToOffscreen() {
  const std::optional<std::string> reason =
      OffscreenReason(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("QT_QPA_PLATFORM"));
  if (!reason) return;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::fprintf(stderr, "%staveloproxy: %s: running offscreen; the pane lines are on standard output\n",
               StderrPriorityPrefix(false), reason->c_str());
}

// False when another proxy serves the station: the caller ends. A lock that cannot be
// checked at all is said and the program runs, as it did before the lock existed.
bool ReportStationLock(const CStationLock& lock, const std::string& root) {
  switch (lock.GetState()) {
    case CStationLock::State::kHeld:
      return true;
    case CStationLock::State::kTaken:
      if (lock.Detail() > 0) {
        std::fprintf(stderr,
                     "%staveloproxy: another taveloproxy (process %ld) already serves CORVALE_ROOT=%s "
                     "(it holds %s); this one ends\n",
                     StderrPriorityPrefix(true), lock.Detail(), root.c_str(), lock.Path().c_str());
      } else {
        std::fprintf(stderr, "%staveloproxy: another taveloproxy already serves CORVALE_ROOT=%s (it holds %s); this one ends\n",
                     StderrPriorityPrefix(true), root.c_str(), lock.Path().c_str());
      }
      return false;
    case CStationLock::State::kUnchecked:
      std::fprintf(stderr,
                   "taveloproxy: cannot open the station's lock file %s (%s): running without the check for a "
                   "second taveloproxy on CORVALE_ROOT=%s\n",
                   lock.Path().c_str(), std::strerror(static_cast<int>(lock.Detail())), root.c_str());
      return true;
  }
  return true;
}

// The settings in use, once at the start; the bus servers without their credentials.
void DiagnoseSettings(const ProxySettings& settings, const BusOptions& bus) {
  std::string busText = ServerListForLog(bus.url);
  const std::pair<const char*, const std::string*> files[] = {{"credentials file", &bus.credsFile},
                                                              {"TLS CA", &bus.tlsCaFile},
                                                              {"TLS certificate", &bus.tlsCertFile},
                                                              {"TLS key", &bus.tlsKeyFile}};
  for (const auto& [name, file] : files) {
    if (!file->empty()) busText += std::string("; ") + name + " " + *file;
  }
  DiagnoseInfo("settings: CORVALE_ROOT=%s; settings file %s; PeerHost %s; bus %s", settings.root.c_str(),
           SettingsFileLocalPath(settings.root).c_str(), settings.peerHost.c_str(), busText.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLineAnswer answer = AnswerCommandLine(argc, argv);
  if (answer.exitNow) {
    std::fputs(answer.text.c_str(), stdout);
    return 0;
  }
  // A setting that can never work ends the program before it says, locks or connects
  // anything else, even beside a proxy that already serves the station: its one line is the
  // operator's to act on, and no retry would mend it.
  if (const auto problem = CheckBusSettingsFromEnvironment()) {
    std::fprintf(stderr, "%staveloproxy: %s\n", StderrPriorityPrefix(true), BusSettingProblemLine(*problem).c_str());
    return kExitConfiguration;
  }

  FallBackToOffscreen();

  // Before any thread exists, so that every thread inherits the mask and the signals reach
  // the window thread's loop alone.
  if (!BlockStopSignals()) std::fprintf(stderr, "taveloproxy: cannot block SIGTERM and SIGINT\n");
  // A reader of standard output, or a peer, that goes away gives an error, not the end of
  // the process.
  std::signal(SIGPIPE, SIG_IGN);

  ProxySettings settings = SettingsFromEnvironment();
  // The program's own standard error tells the causes that the panes have no words for.
  EnableDiagnostics(true);
  // Held until main returns, past the controller's shutdown and the listener's close.
  const CStationLock stationLock(settings.root);
  if (!ReportStationLock(stationLock, settings.root)) return kExitStationServed;

  QApplication qapp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);  // only DestroyWindow ends the loop

  // The bus classes are in the class table before the window creates the controller.
  // Every bus setting is sound here: the check at the start ended the program otherwise.
  BusOptions busOptions = BusOptionsFromEnvironment();
  DiagnoseSettings(settings, busOptions);
  // A bus that is not there at the start is joined when it comes.
  busOptions.retryFirstConnect = true;
  // The router-side handlers read no more of a message than this.
  busOptions.routerBytesRead = kMostRouterBytesRead;
  if (FAILED(RegisterBusClasses(busOptions))) {
    std::fprintf(stderr, "taveloproxy: the Message Router and Error Monitor classes cannot be registered\n");
  }

  CStdoutLineWriter output;
  CExitGuard exitGuard(output);
  int status;
  {
    CTaveloProxyApp app(MakeProxyControllerFactory(std::move(settings)), &output);
    // The watchdog stands for the window thread's loop, which runs this timer, and for the
    // relay: a router delivery that has run for longer than a ping interval holds the pings
    // back, so the service manager restarts a stuck relay.
    QTimer watchdog;
    // The service manager's status line, told when it changes, at most once a poll.
    QTimer statusPoll;
    std::string toldStatus;
    const auto tellStatus = [&app, &toldStatus] {
      const CTaveloProxyDlg* dialog = app.Dialog();
      const IProxyController* ctrl = dialog != nullptr ? dialog->Controller() : nullptr;
      if (ctrl == nullptr) return;
      std::string status = ctrl->ServiceStatus();
      if (status.empty() || status == toldStatus) return;
      NotifyServiceStatus(status);
      toldStatus = std::move(status);
    };
    QObject::connect(&statusPoll, &QTimer::timeout, tellStatus);
    app.SetOnStarted([&watchdog, &app, &statusPoll, &tellStatus] {
      NotifyServiceReady();
      tellStatus();
      statusPoll.start(kServiceStatusPoll);
      const auto interval = ServiceWatchdogPingInterval();
      if (interval.count() == 0) return;
      const auto ping = [&app, interval] {
        const CTaveloProxyDlg* dialog = app.Dialog();
        const IProxyController* ctrl = dialog != nullptr ? dialog->Controller() : nullptr;
        if (ctrl == nullptr || !ctrl->RelayStuck(interval)) PingServiceWatchdog();
      };
      QObject::connect(&watchdog, &QTimer::timeout, ping);
      ping();
      watchdog.start(interval);
    });
    app.SetOnStopping([&watchdog, &exitGuard, &statusPoll] {
      exitGuard.Arm(kLongestEnd);
      statusPoll.stop();
      watchdog.stop();
      NotifyServiceStopping();
    });
    status = app.Run();
  }
  UnregisterBusClasses();
  return status;
}
