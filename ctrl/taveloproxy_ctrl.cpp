#include "ctrl/taveloproxy_ctrl.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "ctrl/com_error_text.h"
#include "link/message_header.h"
#include "platform/com/apartment.h"
#include "platform/files/path_mapping.h"
#include "platform/files/profile.h"
#include "platform/net/winsock.h"

namespace {

constexpr const char* kMemberName = "TaveloProxy";
constexpr std::int32_t kMemberId = 0;
constexpr std::size_t kTextSize = 200;

constexpr std::uint16_t C_MSG_ID_PROCESSSTARTUPCOMPLETE = 0x610A;
constexpr std::size_t kStartupCompleteSize = 8;

}  // namespace

const std::uint16_t CTaveloProxyCtrl::kSubscribedIds[kSubscribedIdCount] = {
    0x6100, 0x6102, 0x6314, 0x6312, 0x6121, 0x6122, 0x6123, 0x6125, 0x6126, 0x9101, 0x6301, 0x6300, 0x6205,
    0x8115, 0x8116, 0x8117, 0x8118, 0x8154, 0x8155, 0x8156, 0x8157, 0x8202, 0x8126, 0x8304, 0x8306, 0x9105,
};

CTaveloProxyCtrl::CTaveloProxyCtrl(ProxySettings settings)
    : CTaveloProxyCtrl(std::move(settings), SystemAdapterSource(), CPeerLink::PauseFn{}) {}

CTaveloProxyCtrl::CTaveloProxyCtrl(ProxySettings settings, AdapterSource adapters, CPeerLink::PauseFn pause)
    : m_settings(std::move(settings)),
      m_adapters(std::move(adapters)),
      m_peerLink(m_reporter, m_settings.peerHost, m_settings.peerPort, m_stationAddress, std::move(pause)),
      m_heartbeat(m_reporter, [this](const std::uint8_t* block, std::int32_t size) { return SendToPeer(block, size); }),
      m_listener(m_reporter, m_settings.listenerAddress, m_settings.listenerPort,
                 [this](std::uint16_t id, const std::uint8_t* message, std::size_t byteCount) {
                   m_peerHandler.OnPeerMessage(id, message, byteCount);
                 }) {}

CTaveloProxyCtrl::~CTaveloProxyCtrl() {
  // A controller destroyed without Shutdown must not leave threads or a registered callback
  // pointing at it.
  if (m_initialized) Shutdown();
  m_errorMonitor.Close();
}

void CTaveloProxyCtrl::Report(const char* text, int isStatus) {
  if (text == nullptr) return;
  if (m_pLog != nullptr) m_pLog->LogMessage(text, isStatus);
  m_errorMonitor.ReportToErrorMonitor("%s", text);
}

bool CTaveloProxyCtrl::Initialize(ILogSink* log) {
  m_pLog = log;
  m_initialized = true;

  if (WSAStartup() != 0) Report("WSAStartup failed", 0);

  const HRESULT com = CoInitialize(nullptr);
  if (FAILED(com)) {
    Report("Failed to initialize COM interface", 0);
  } else {
    m_comInitialized = true;
  }

  const std::optional<std::string> settingsFile = MapWindowsPath(kSettingsFilePath, m_settings.root);
  m_processId =
      settingsFile ? static_cast<std::uint32_t>(GetPrivateProfileInt(*settingsFile, "PROCESS", "TaveloProxy", 0)) : 0;
  if (m_processId == 0) {
    Report("Failed to get our process ID from IDHelper", 0);
  } else {
    char text[kTextSize];
    std::snprintf(text, sizeof text, "Retrieved process ID from IDHelper: %d", static_cast<int>(m_processId));
    Report(text, 1);
  }

  if (FAILED(m_errorMonitor.Create(kMemberName, kMemberId))) Report("Failed to create Error Monitor member", 0);

  if (FAILED(m_router.Create())) {
    Report("Failed to create an instance of the Message Router COM object", 0);
  } else {
    SubscribeAndAnnounce();
  }

  const auto request = BuildStartSessionRequest(GetLocalAddress());
  StartSessionOnce(request.data());
  return true;
}

void CTaveloProxyCtrl::SubscribeAndAnnounce() {
  m_pCallback = CMessageRouterCallback<CTaveloProxyCtrl>::Create();
  if (m_pCallback == nullptr) {
    m_errorMonitor.ReportToErrorMonitor(
        "Unable to create message router callback object.  Press OK to exit Scenario Management.");
  } else {
    m_pCallback->SetOwner(this);
    IMessageRouter* router = m_router.Get();
    const HRESULT registered =
        router != nullptr ? router->RegisterForMessages(kSubscribedIds, kSubscribedIdCount, m_pCallback, m_processId)
                          : E_FAIL;
    if (FAILED(registered)) {
      Report("Failed to register for message with Message Router", 0);
      m_errorMonitor.ReportToErrorMonitor("Unable to register for messages");
    }
  }

  std::uint8_t startup[kStartupCompleteSize] = {};
  StoreU16(startup, C_MSG_ID_PROCESSSTARTUPCOMPLETE);
  StoreU16(startup + 2, kStartupCompleteSize);
  StoreU32(startup + 4, static_cast<std::uint32_t>(getpid()));
  IMessageRouter* router = m_router.Get();
  const HRESULT announced =
      router != nullptr ? router->AnnounceMessage(startup, LoadU16(startup + 2), 0, m_processId) : E_FAIL;
  if (FAILED(announced)) Report("Unable to send message: PROCESSSTARTUPCOMPLETE ", 0);
}

void CTaveloProxyCtrl::StartSessionOnce(const std::uint8_t* message) {
  if (message == nullptr) return;
  const bool verified = VerifyStationAddress(message + kStationAddressOffset, m_stationAddress, m_reporter, m_adapters,
                                             [] { return GetLocalAddress(); });
  if (!verified || m_firstStart == 0) return;

  // Tavelo connects back as soon as it has the request message, so the listening socket
  // must exist before the request goes out; the connection then waits in the backlog.
  const bool listening = m_listener.Open();
  m_peerLink.ConnectToPeer();
  if (listening && !m_listener.Start()) Report("Error in creating Tavelo data thread", 0);
  m_firstStart = 0;
}

bool CTaveloProxyCtrl::SendToPeer(const std::uint8_t* block, std::int32_t size) {
  return m_peerLink.SendToPeer(block, size);
}

std::int32_t CTaveloProxyCtrl::OnRouterMessage(const std::uint8_t* message, std::uint32_t byteCount,
                                               std::uint32_t id, std::uint32_t sender, std::uint32_t reserved) {
  return m_routerHandler.OnRouterMessage(message, byteCount, id, sender, reserved);
}

void CTaveloProxyCtrl::RemoveCallback() {
  if (m_pCallback == nullptr) return;
  IMessageRouter* router = m_router.Get();
  const HRESULT removed = router != nullptr ? router->RemoveMember(m_pCallback) : E_FAIL;
  if (SUCCEEDED(removed)) {
    m_pCallback->Release();
    m_pCallback = nullptr;
    return;
  }
  m_errorMonitor.ReportErrorToErrorMonitor("Failed to remove message router member - %s", ComErrorText(removed).c_str());
  // The router may still hold the object; a late delivery must reach nothing.
  m_pCallback->SetOwner(nullptr);
}

void CTaveloProxyCtrl::Shutdown() {
  if (m_shutDown) return;
  m_shutDown = true;

  // The workers go first: once they are joined, nothing else uses the peer socket, the
  // router or the Error Monitor from another thread.
  // Interrupting the link first ends a heartbeat send blocked against a Tavelo that stopped
  // reading.
  m_peerLink.Interrupt();
  m_listener.Stop();
  m_heartbeat.Stop();

  m_peerLink.Close();
  WSACleanup();

  RemoveCallback();
  m_router.Release();
  m_errorMonitor.Close();

  if (m_comInitialized) {
    CoUninitialize();
    m_comInitialized = false;
  }
}
