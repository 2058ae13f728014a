#include "platform/bus/bus_classes.h"

#include <memory>
#include <mutex>

#include "platform/bus/bus_connection.h"
#include "platform/bus/connection_events.h"
#include "platform/bus/error_monitor.h"
#include "platform/bus/message_router.h"
#include "platform/com/class_table.h"
#include "platform/diag/diagnostics.h"
#include "wire/router_interfaces.h"

namespace {

// The registration's share of the process's one connection: made on the first creation,
// replaced only when the client has closed it for good.
//
// With BusOptions::retryFirstConnect, a creation that finds no bus still fails at once (so
// the caller reports it as before), and the hub keeps a connection of its own that goes on
// trying; once that has connected (told as OnBusJoined), a creation takes it.
class BusHub {
 public:
  explicit BusHub(BusOptions options) : m_options(std::move(options)) { m_options.reportConnectionEvents = true; }

  HRESULT Acquire(std::shared_ptr<BusConnection>* out) {
    std::lock_guard lock(m_lock);
    if (m_connection && !m_connection->IsUsable()) m_connection.reset();
    if (!m_connection && m_joining) {
      if (m_joining->IsConnected()) {
        m_connection = std::move(m_joining);
      } else if (m_joining->IsUsable()) {
        // Still trying: the first attempt's words stay the last error.
        return CO_E_SERVER_EXEC_FAILURE;
      } else {
        m_joining.reset();
      }
    }
    if (!m_connection) {
      BusOptions once = m_options;
      once.retryFirstConnect = false;
      std::string error;
      HRESULT hr = BusConnection::Connect(once, &m_connection, &error);
      if (FAILED(hr)) {
        const bool keepTrying = m_options.retryFirstConnect && hr == CO_E_SERVER_EXEC_FAILURE;
        const std::string creds =
            m_options.credsFile.empty() ? std::string() : " (credentials file " + m_options.credsFile + ")";
        Diagnose("cannot reach the bus at %s: %s%s%s", ServerListForLog(m_options.url).c_str(), error.c_str(),
                 creds.c_str(), keepTrying ? "; trying again in the background" : "");
        SetLastError(error);
        if (keepTrying) {
          std::string ignored;
          BusConnection::Connect(m_options, &m_joining, &ignored);
        }
        return hr;
      }
    }
    *out = m_connection;
    return S_OK;
  }

  std::string ConnectedServerNow() {
    std::lock_guard lock(m_lock);
    if (!m_connection || !m_connection->IsConnected()) return {};
    return ConnectedServer(m_connection->Get());
  }

  static void SetLastError(std::string text) {
    std::lock_guard lock(s_errorLock);
    s_lastError = std::move(text);
  }
  static std::string LastError() {
    std::lock_guard lock(s_errorLock);
    return s_lastError;
  }

 private:
  BusOptions m_options;
  std::mutex m_lock;  // guards m_connection and m_joining; held through a connect, so there is only one
  std::shared_ptr<BusConnection> m_connection;
  std::shared_ptr<BusConnection> m_joining;  // the connection that keeps trying, until it is taken

  static inline std::mutex s_errorLock;
  static inline std::string s_lastError;
};

template <typename Object>
ComClassFactory MakeFactory(std::shared_ptr<BusHub> hub) {
  return [hub](REFIID iid, void** out) -> HRESULT {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    std::shared_ptr<BusConnection> connection;
    HRESULT hr = hub->Acquire(&connection);
    if (FAILED(hr)) return hr;
    return Object::Create(std::move(connection), iid, out);
  };
}


// The hub of the last registration, for BusClassesServer.
std::mutex g_hubLock;
std::weak_ptr<BusHub> g_hub;  // under g_hubLock

}  // namespace

HRESULT RegisterBusClasses(const BusOptions& options) {
  auto hub = std::make_shared<BusHub>(options);
  {
    std::lock_guard lock(g_hubLock);
    g_hub = hub;
  }
  RegisterComClass(CLSID_MessageRouter, MakeFactory<CBusMessageRouter>(hub));
  RegisterComClass(CLSID_ErrorMonitor, MakeFactory<CBusErrorMonitor>(hub));
  return S_OK;
}

void UnregisterBusClasses() {
  UnregisterComClass(CLSID_MessageRouter);
  UnregisterComClass(CLSID_ErrorMonitor);
}

std::string BusConnectErrorText() { return BusHub::LastError(); }

std::string BusClassesServer() {
  std::shared_ptr<BusHub> hub;
  {
    std::lock_guard lock(g_hubLock);
    hub = g_hub.lock();
  }
  return hub ? hub->ConnectedServerNow() : std::string();
}
