#include "app/proxy_controller.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "ctrl/taveloproxy_ctrl.h"
#include "platform/bus/bus_classes.h"
#include "platform/bus/bus_options.h"
#include "platform/bus/service_responder.h"

namespace {

constexpr const char* kServiceName = "TaveloProxy";
// Every station answers the shared subject, so a requester that gathers the replies hears
// them all; the same status on the subject with the program's process ID reaches one.
constexpr const char* kStatusEndpointName = "status";
constexpr const char* kStatusEndpointSubject = "corvale.taveloproxy.status";
constexpr const char* kOwnStatusEndpointName = "status_pid";
// A server on the station's network confirms a flush within milliseconds; this much of the
// program's two seconds for its end is given to all of them together.
constexpr std::chrono::milliseconds kExitFlushTime{300};

// The bus's tooling wants a semantic version; the program's fourth number becomes its
// build metadata ("1.0.0.1" -> "1.0.0+1").
std::string SemanticVersion(const std::string& version) {
  std::size_t dot = 0;
  for (int i = 0; i < 3 && dot != std::string::npos; ++i) dot = version.find('.', dot + (i == 0 ? 0 : 1));
  if (dot == std::string::npos) return version;
  return version.substr(0, dot) + "+" + version.substr(dot + 1);
}

std::string OwnStatusSubject() { return std::string(kStatusEndpointSubject) + "." + std::to_string(getpid()); }

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

class CProxyController final : public IProxyController {
 public:
  explicit CProxyController(ProxySettings settings) : m_settings(settings), m_ctrl(std::move(settings)) {}
  ~CProxyController() override { SetBusEventSink(nullptr); }

  // The controller hears the bus from its first connect attempt on, so that a bus that comes
  // during the startup is joined too.
  bool Initialize(IReporter* log) override {
    SetBusEventSink(&m_ctrl.BusEvents());
    const bool ok = m_ctrl.Initialize(log);
    StartStatusService();
    return ok;
  }
  void InterruptStartup() override { m_ctrl.InterruptStartup(); }
  bool RelayStuck(std::chrono::milliseconds limit) const override { return m_ctrl.RelayStuck(limit); }
  // The bus as its connection is now: its server, or the last one it had and lost, or none.
  std::string ServiceStatus() const override {
    const std::string server = BusClassesServer();
    std::lock_guard lock(m_lastBusLock);
    if (!server.empty()) m_lastBus = server;
    const std::string bus = !server.empty()      ? "bus " + server
                            : m_lastBus.empty() ? std::string("bus not joined")
                                                : "bus lost (last " + m_lastBus + ")";
    return m_ctrl.ServiceStatusLine(bus);
  }
  // The bus connections are settled first, all together: a server that does not confirm
  // within kExitFlushTime has its connection closed, so that no step below waits for it. The
  // status service goes next: its answers read the controller. The bus's events stop before
  // the controller takes down what they use.
  void Shutdown() override {
    SettleBusConnectionsForExit(kExitFlushTime);
    m_status.reset();
    SetBusEventSink(nullptr);
    m_ctrl.Shutdown();
  }

 private:
  void StartStatusService() {
    ServiceIdentity identity;
    identity.name = kServiceName;
    identity.id = NewServiceInstanceId();
    identity.version = SemanticVersion(TAVELO_VERSION);
    identity.description = "TaveloProxy: router messages to Tavelo and Tavelo's messages to the router";
    identity.metadata = {{"program_version", TAVELO_VERSION},
                         {"host", HostName()},
                         {"corvale_root", m_settings.root},
                         {"process_id", std::to_string(m_ctrl.ProcessId())},
                         {"pid", std::to_string(getpid())}};
    BusOptions options = BusOptionsFromEnvironment();
    options.clientName = "taveloproxy-status";
    std::string error;
    const HRESULT hr = CServiceResponder::Start(options, std::move(identity),
                                                {{kStatusEndpointName, kStatusEndpointSubject, ""},
                                                 {kOwnStatusEndpointName, OwnStatusSubject(), ""}},
                                                [this] { return ProxyStatusJson(m_ctrl.StatusSnapshot()); },
                                                &m_status, &error);
    if (FAILED(hr)) std::fprintf(stderr, "taveloproxy: the status service cannot start: %s\n", error.c_str());
  }

  ProxySettings m_settings;
  mutable std::mutex m_lastBusLock;
  mutable std::string m_lastBus;  // under m_lastBusLock: the server the bus was last seen on
  CTaveloProxyCtrl m_ctrl;
  std::unique_ptr<CServiceResponder> m_status;
};

}  // namespace

ProxyControllerFactory MakeProxyControllerFactory(ProxySettings settings) {
  return [settings = std::move(settings)]() -> std::unique_ptr<IProxyController> {
    return std::make_unique<CProxyController>(settings);
  };
}
