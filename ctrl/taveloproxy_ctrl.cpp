#include "ctrl/taveloproxy_ctrl.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>

#include "ctrl/com_error_text.h"
#include "platform/com/apartment.h"
#include "platform/diag/diagnostics.h"
#include "platform/files/profile.h"
#include "platform/files/text_file.h"
#include "platform/net/host.h"
#include "platform/net/winsock.h"
#include "wire/address_messages.h"
#include "wire/byte_order.h"
#include "wire/message_catalog.h"
#include "wire/message_header.h"
#include "wire/message_ids.h"
#include "wire/reporter.h"
#include "wire/status_messages.h"

namespace {

constexpr const char* kMemberName = "TaveloProxy";
constexpr std::int32_t kMemberId = 0;

// The 26 router messages this station subscribes to, in the order the router is given them.
constexpr std::array<std::uint16_t, 26> kSubscribedIds = {
    C_MSG_ID_TRAINING_INITIATED,
    C_MSG_ID_SCENARIO_CONFIGURATION,
    C_MSG_ID_OAT_LOADCHECKPOINT,
    C_MSG_ID_OAT_CREATECHECKPOINT,
    C_MSG_ID_SCENARIO_FAST_FORWARD_STATE_UPDATE,
    C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE,
    C_MSG_ID_SCENARIO_RUN_STATE_UPDATE,
    C_MSG_ID_SCENARIO_STOP_STATE_UPDATE,
    C_MSG_ID_SET_SESSION_TIME_AND_TYPE,
    C_MSG_ID_START_SESSION_REQUEST,
    C_MSG_ID_SESSION_TIME,
    C_MSG_ID_TRAINING_STATE_UPDATE,
    C_MSG_ID_FAULT_ACTIVITY_UPDATE,
    C_MSG_ID_UHFC3_RADIO_FAULTS_RSP_8115,
    C_MSG_ID_UHFC3_RADIO_FAULTS_RSP_8116,
    C_MSG_ID_UHFC3_RADIO_FAULTS_RSP_8117,
    C_MSG_ID_UHFC3_RADIO_FAULTS_RSP_8118,
    C_MSG_ID_STE_POWER_STATUS,
    C_MSG_ID_STE_CRYPTO_CARD_STATE,
    C_MSG_ID_STE_CALL_EVENT,
    C_MSG_ID_STE_SECURE_REQUEST,
    C_MSG_ID_PBX_DATA_REQUEST,
    C_MSG_ID_DAMA_DATA_RX_TO_MAPS,
    C_MSG_ID_SIGNAL_ACTIVITY_TX_MILSTAR,
    C_MSG_ID_SIGNAL_ACTIVITY_TX_TSEC,
    C_MSG_ID_NPES_SERVER_REQUEST_MESSAGE,
};

// Every subscribed ID is one that the router-side handler knows, and none is subscribed
// twice: a subscription outside the catalogue would deliver messages that only ever
// report "Received Unknown Message".
constexpr bool SubscriptionMatchesCatalog() {
  for (std::size_t i = 0; i < kSubscribedIds.size(); ++i) {
    if (!IsKnownMessage(MessageSide::kFromRouter, kSubscribedIds[i])) return false;
    for (std::size_t j = i + 1; j < kSubscribedIds.size(); ++j) {
      if (kSubscribedIds[j] == kSubscribedIds[i]) return false;
    }
  }
  return true;
}
static_assert(SubscriptionMatchesCatalog(), "each subscribed ID is a router-side catalogue entry, once");

// The cause of a failed router or Error Monitor call, for standard error.
void DiagnoseFailure(const char* what, HRESULT hr) {
  Diagnose("%s: %s (0x%08X)", what, ComErrorText(hr).c_str(), static_cast<unsigned>(hr));
}

// Why the settings file gave no process ID: the file itself, or what it holds.
void DiagnoseMissingProcessId(const std::string& root) {
  const std::string path = SettingsFileLocalPath(root);
  const CTextFile file = CTextFile::OpenMapped(kSettingsFilePath, root, CTextFile::Mode::kRead);
  if (!file.IsOpen()) {
    Diagnose("no process ID: the settings file %s cannot be opened: %s", path.c_str(),
             SystemErrorText(file.Error()).c_str());
  } else {
    Diagnose("no process ID: the settings file %s has no non-zero number under key TaveloProxy of section [PROCESS]",
             path.c_str());
  }
}

// One line at the start when the host's name gives it a loopback address beside a network one.
void DiagnoseLoopbackStationAddress(const std::string& ownAddress, const AdapterSource& adapters) {
  if (!adapters || ownAddress.rfind("127.", 0) != 0) return;
  char host[256] = {};
  if (!GetHostName(host, sizeof host)) return;
  if (const auto note = LoopbackStationAddressNote(ownAddress, adapters(), host)) Diagnose("%s", note->c_str());
}

std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Leaves the apartment however the thread body ends.
class CApartmentScope {
 public:
  CApartmentScope() { CoInitialize(nullptr); }
  ~CApartmentScope() { CoUninitialize(); }
  CApartmentScope(const CApartmentScope&) = delete;
  CApartmentScope& operator=(const CApartmentScope&) = delete;
};

// The listener thread's body: the Tavelo-side handler submits to the Message Router on it,
// so the thread spends its whole life in a single-threaded apartment.
void RunInApartment(const std::function<void()>& body) {
  const CApartmentScope apartment;
  body();
}

}  // namespace

static_assert(kPeerSendProgressTimeout == kSendProgressTimeout,
              "the shipped setting and the link's default are one value");

CTaveloProxyCtrl::CTaveloProxyCtrl(ProxySettings settings)
    : CTaveloProxyCtrl(std::move(settings), SystemAdapterSource(), CPeerLink::PauseFn{}) {}

CTaveloProxyCtrl::CTaveloProxyCtrl(ProxySettings settings, AdapterSource adapters, CPeerLink::PauseFn pause)
    : m_settings(std::move(settings)),
      m_adapters(std::move(adapters)),
      m_peerLink(m_reporter, m_settings.peerHost, m_settings.peerPort, m_stationAddress, std::move(pause),
                 m_settings.peerSendProgressTimeout),
      m_heartbeat(m_reporter,
                  [this](const std::uint8_t* block, std::int32_t size) {
                    const PeerSendOutcome outcome = m_peerLink.SendBlock(block, size);
                    m_counters.CountHeartbeat(outcome);
                    return PeerSendFlag(outcome);
                  }),
      m_listener(m_reporter, m_settings.listenerAddress, m_settings.listenerPort,
                 [this](std::uint16_t id, const std::uint8_t* message, std::size_t byteCount) {
                   m_peerHandler.OnPeerMessage(id, message, byteCount);
                 },
                 RunInApartment,
                 // Tavelo has sent nothing more for now: what went to the router goes out now.
                 [this] { m_router.FlushSubmitted(); }) {}

CTaveloProxyCtrl::~CTaveloProxyCtrl() {
  // A controller destroyed without Shutdown must not leave threads or a registered callback
  // pointing at it.
  if (m_initialized) Shutdown();
  m_errorMonitor.Close();
}

void CTaveloProxyCtrl::Report(const char* text, int pane) {
  if (text == nullptr || m_lineRuns.Hold(text, pane)) return;
  const ReportedLine line{text, pane};
  ReportNow(&line, 1);
}

void CTaveloProxyCtrl::ReportNow(const ReportedLine* lines, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (lines[i].pane == kErrorPane) m_counters.NoteErrorLine(lines[i].text);
  }
  if (m_pLog != nullptr) m_pLog->ReportLines(lines, count);
  for (std::size_t i = 0; i < count; ++i) {
    // While the membership is being made again, no line is lost untold: each is counted.
    if (!m_errorMonitor.IsMember()) m_counters.CountReportWithoutMember();
    const HRESULT hr = m_errorMonitor.ReportToErrorMonitor("%s", lines[i].text);
    if (hr == RPC_E_SERVERCALL_RETRYLATER) {
      m_counters.CountReportDropped();
    } else if (SUCCEEDED(hr)) {
      TellReportDrops();
    }
  }
}

void CTaveloProxyCtrl::TellReportDrops() {
  // The usual case is one relaxed load. Whoever moves m_reportDropsTold tells the episode,
  // so two reporting threads never tell it twice.
  const std::uint64_t dropped = m_counters.ReportsDropped();
  std::uint64_t told = m_reportDropsTold.load(std::memory_order_relaxed);
  if (dropped == told) return;
  if (!m_reportDropsTold.compare_exchange_strong(told, dropped, std::memory_order_relaxed)) return;
  char text[kReportTextSize];
  std::snprintf(text, sizeof text, "Error Monitor reports dropped: %llu (the bus did not take them)",
                static_cast<unsigned long long>(dropped - told));
  Report(text, kErrorPane);
}

bool CTaveloProxyCtrl::Initialize(IReporter* log) {
  m_pLog = log;
  m_initialized = true;

  if (WSAStartup() != 0) Report("WSAStartup failed", kErrorPane);

  const HRESULT com = CoInitialize(nullptr);
  if (FAILED(com)) {
    Report("Failed to initialize COM interface", kErrorPane);
  } else {
    m_comInitialized = true;
    std::lock_guard lock(m_busJoinLock);
    m_windowApartment = CurrentApartment();
  }

  m_processId = static_cast<std::uint32_t>(
      GetPrivateProfileInt(kSettingsFilePath, m_settings.root, "PROCESS", "TaveloProxy", 0));
  if (m_processId == 0) {
    Report("Failed to get our process ID from IDHelper", kErrorPane);
    DiagnoseMissingProcessId(m_settings.root);
  } else {
    char text[kReportTextSize];
    std::snprintf(text, sizeof text, "Retrieved process ID from IDHelper: %d", static_cast<int>(m_processId));
    Report(text, kStatusPane);
  }

  CreateErrorMonitorMember();
  if (CreateRouter()) SubscribeAndAnnounce();
  KeepJoining();

  const std::string ownAddress = GetLocalAddress();
  DiagnoseLoopbackStationAddress(ownAddress, m_adapters);
  const auto request = BuildStartSessionRequest(ownAddress);
  StartSessionOnce(request.data());
  // Tavelo has been reached (the request message is out) or the attempts are over: the
  // deliveries that waited meanwhile go now, in their order.
  m_startupGate.Open(CStartupGate::Opening::kDeliver);
  return true;
}

void CTaveloProxyCtrl::CreateErrorMonitorMember() {
  ++m_memberAttempts;
  const HRESULT hr = m_errorMonitor.HasInterface() ? m_errorMonitor.Rejoin() : m_errorMonitor.Create(kMemberName, kMemberId);
  if (SUCCEEDED(hr)) {
    if (m_memberAttempts > 1) {
      char text[kReportTextSize];
      std::snprintf(text, sizeof text, "Created Error Monitor member after %d attempts", m_memberAttempts);
      Report(text, kErrorPane);
    }
    return;
  }
  // A membership that is tried again while the bus is there fails quietly until it is made.
  if (m_memberAttempts > 1) return;
  Report("Failed to create Error Monitor member", kErrorPane);
  DiagnoseFailure("the Error Monitor member TaveloProxy was not created", hr);
}

bool CTaveloProxyCtrl::CreateRouter() {
  const HRESULT hr = m_router.Create();
  if (FAILED(hr)) {
    Report("Failed to create an instance of the Message Router COM object", kErrorPane);
    DiagnoseFailure("the Message Router object was not created", hr);
    return false;
  }
  m_busConnected.store(true, std::memory_order_relaxed);
  return true;
}

void CTaveloProxyCtrl::SubscribeAndAnnounce() {
  m_pCallback = CMessageRouterCallback<CTaveloProxyCtrl>::Create();
  if (!m_pCallback) {
    m_errorMonitor.ReportToErrorMonitor(
        "Unable to create message router callback object.  Press OK to exit Scenario Management.");
  } else {
    m_pCallback->SetOwner(this);
    Subscribe();
  }
  Announce();
}

void CTaveloProxyCtrl::Subscribe() {
  ++m_subscribeAttempts;
  IMessageRouter* router = m_router.Get();
  const auto count = static_cast<std::int32_t>(kSubscribedIds.size());
  const HRESULT registered =
      router != nullptr ? router->RegisterForMessages(kSubscribedIds.data(), count, m_pCallback.Get(), m_processId)
                        : E_FAIL;
  if (SUCCEEDED(registered)) {
    m_subscribed = true;
    if (m_subscribeAttempts > 1) {
      char text[kReportTextSize];
      std::snprintf(text, sizeof text, "Registered for message with Message Router after %d attempts",
                    m_subscribeAttempts);
      Report(text, kErrorPane);
    }
    return;
  }
  // Tried again on each join of the bus and while it is there, quietly until it stands.
  if (m_subscribeAttempts > 1) return;
  Report("Failed to register for message with Message Router", kErrorPane);
  DiagnoseFailure("the subscription to the 26 router messages failed",
                  registered);
  m_errorMonitor.ReportToErrorMonitor("Unable to register for messages");
}

void CTaveloProxyCtrl::Announce() {
  std::uint8_t startup[kStartupCompleteSize] = {};
  WriteMessageHeader(startup, {C_MSG_ID_PROCESSSTARTUPCOMPLETE, static_cast<std::uint16_t>(kStartupCompleteSize)});
  StoreU32(startup + kStatusValueOffset, static_cast<std::uint32_t>(getpid()));
  IMessageRouter* router = m_router.Get();
  const HRESULT announced =
      router != nullptr ? router->AnnounceMessage(startup, ReadMessageHeader(startup).length, 0, m_processId) : E_FAIL;
  if (SUCCEEDED(announced)) {
    m_announced = true;
    return;
  }
  if (m_announceAttempts++ > 0) return;
  Report("Unable to send message: PROCESSSTARTUPCOMPLETE ", kErrorPane);
  DiagnoseFailure("PROCESSSTARTUPCOMPLETE was not announced", announced);
}

bool CTaveloProxyCtrl::BusJoinComplete() const {
  const bool subscriptionsStand = !m_pCallback || m_subscribed;
  return m_errorMonitor.IsMember() && m_router.HasInterface() && subscriptionsStand;
}

void CTaveloProxyCtrl::KeepJoining() {
  if (BusJoinComplete()) {
    m_joinRetry.Disarm();
  } else {
    m_joinRetry.Arm();
  }
}

void CTaveloProxyCtrl::OnJoinRetryDue() {
  // Only while a server is there: without one, every attempt would fail, and the bus's
  // return is a join of its own.
  if (m_busConnected.load(std::memory_order_relaxed)) RequestBusJoin(nullptr);
}

void CTaveloProxyCtrl::StartSessionOnce(const std::uint8_t* message) {
  if (message == nullptr) return;
  // Deliveries begin as soon as the subscription stands, so a router's session start can
  // come while Initialize runs its own.
  std::lock_guard lock(m_sessionStartLock);
  const bool verified = VerifyStationAddress(message + kStationAddressOffset, m_stationAddress, m_reporter, m_adapters,
                                             [] { return GetLocalAddress(); });
  if (!verified || m_firstStart == 0) return;

  // Tavelo connects back as soon as it has the request message, so the listening socket
  // must exist before the request goes out; the connection then waits in the backlog.
  const bool listening = m_listener.Open();
  m_peerLink.ConnectToPeer();
  if (listening && !m_listener.Start()) Report("Error in creating Tavelo data thread", kErrorPane);
  m_firstStart = 0;
}

bool CTaveloProxyCtrl::SendToPeer(const std::uint8_t* block, std::int32_t size) {
  return m_peerLink.SendToPeer(block, size);
}

ProxyStatusSnapshot CTaveloProxyCtrl::StatusSnapshot() const {
  ProxyStatusSnapshot s = m_counters.Snapshot();
  const PeerLinkStatus link = m_peerLink.Status();
  s.linkState = link.state;
  s.linkSinceUnixMs = link.sinceUnixMs;
  s.taveloReconnects = link.reconnects;
  s.taveloUnacknowledgedBytes = link.undelivered.total;
  s.station.processId = m_processId;
  s.station.osProcessId = static_cast<std::int64_t>(getpid());
  char host[256] = {};
  if (GetHostName(host, sizeof host)) s.station.host = host;
  s.station.corvaleRoot = m_settings.root;
  s.station.address = m_stationAddress.Get();
  return s;
}

std::int32_t CTaveloProxyCtrl::OnRouterMessage(const std::uint8_t* message, std::uint32_t byteCount,
                                               std::uint32_t id, std::uint32_t sender, std::uint32_t reserved) {
  // Before the clock below: a delivery that waits for the startup is not a stuck relay.
  if (!m_startupGate.Wait()) return S_OK;
  // Deliveries come one at a time, so one start time covers them; 0 means none, so a clock
  // that reads 0 counts as 1.
  m_deliveryStartNs.store(std::max<std::int64_t>(SteadyNowNs(), 1), std::memory_order_relaxed);
  const std::int32_t result = m_routerHandler.OnRouterMessage(message, byteCount, id, sender, reserved);
  m_deliveryStartNs.store(0, std::memory_order_relaxed);
  return result;
}

std::string CTaveloProxyCtrl::ServiceStatusLine(const std::string& bus) const {
  const ProxyStatusSnapshot status = StatusSnapshot();
  return std::string("Tavelo ") + TaveloLinkStateName(status.linkState) + "; " + bus + "; " +
         std::to_string(status.routerToTaveloMessages) + " router messages relayed, " +
         std::to_string(status.taveloToRouterMessages) + " Tavelo messages relayed";
}

bool CTaveloProxyCtrl::RelayStuck(std::chrono::milliseconds limit) const {
  const std::int64_t started = m_deliveryStartNs.load(std::memory_order_relaxed);
  if (started == 0) return false;
  return SteadyNowNs() - started > std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
}

void CTaveloProxyCtrl::OnRouterDrops(std::uint32_t count) {
  m_counters.CountRouterBacklogDrops(count);
  char text[kReportTextSize];
  std::snprintf(text, sizeof text, "Router messages dropped: %u (the relay could not keep up)",
                static_cast<unsigned>(count));
  m_peerLink.ReportInOrder(text, kErrorPane);
}

void CTaveloProxyCtrl::OnRouterBatchBegin(std::uint32_t /*count*/) {
  m_routerBatch.reset();
  m_routerBatch.emplace(m_peerLink, m_routerSide);
}

void CTaveloProxyCtrl::OnRouterBatchEnd() {
  // The batch's one send is a delivery's work too: a Tavelo that takes nothing holds it up.
  m_deliveryStartNs.store(std::max<std::int64_t>(SteadyNowNs(), 1), std::memory_order_relaxed);
  m_routerBatch.reset();
  m_deliveryStartNs.store(0, std::memory_order_relaxed);
}

void CTaveloProxyCtrl::CBusSide::OnBusJoined(const char* server) {
  m_ctrl.m_busConnected.store(true, std::memory_order_relaxed);
  m_ctrl.RequestBusJoin(server);
}

void CTaveloProxyCtrl::CBusSide::OnBusLost(const char* server) {
  m_ctrl.m_busConnected.store(false, std::memory_order_relaxed);
  char text[kReportTextSize];
  std::snprintf(text, sizeof text, "Lost the connection to the Message Router at %s", server);
  m_ctrl.Report(text, kErrorPane);
}

void CTaveloProxyCtrl::CBusSide::OnBusReconnected(const char* server) {
  m_ctrl.m_busConnected.store(true, std::memory_order_relaxed);
  m_ctrl.m_counters.CountBusReconnect();
  char text[kReportTextSize];
  std::snprintf(text, sizeof text, "Reconnected to the Message Router at %s", server);
  m_ctrl.Report(text, kErrorPane);
  // A bus joined late and lost before the join ran is joined now.
  m_ctrl.RequestBusJoin(server);
}

void CTaveloProxyCtrl::CBusSide::OnBusMoved(const char* fromServer, const char* toServer) {
  m_ctrl.m_busConnected.store(true, std::memory_order_relaxed);
  m_ctrl.m_counters.CountBusReconnect();
  char text[kReportTextSize];
  std::snprintf(text, sizeof text, "Moved to the Message Router at %s (from %s)", toServer, fromServer);
  m_ctrl.Report(text, kErrorPane);
  m_ctrl.RequestBusJoin(toServer);
}

void CTaveloProxyCtrl::RequestBusJoin(const char* server) {
  std::lock_guard lock(m_busJoinLock);
  if (!m_windowApartment) return;
  // A retry while one is queued adds nothing; a join with a server's name is always queued,
  // since it may have the line of a late join to tell.
  const bool retry = server == nullptr;
  if (retry && m_joinQueued) return;
  m_joinQueued = true;
  if (!retry) m_lastServer = server;
  PostToApartment(m_windowApartment,
                  [this, alive = std::weak_ptr<int>(m_alive), where = m_lastServer, retry] {
                    // The controller is destroyed on this same thread, so it cannot go while
                    // the join runs once this has found it alive.
                    if (alive.lock()) JoinBus(where, retry);
                  });
}

void CTaveloProxyCtrl::JoinBus(const std::string& server, bool retry) {
  {
    std::lock_guard lock(m_busJoinLock);
    m_joinQueued = false;
  }
  if (m_shutDown) return;
  if (!m_errorMonitor.IsMember()) CreateErrorMonitorMember();
  if (!m_router.HasInterface()) {
    if (CreateRouter()) {
      SubscribeAndAnnounce();
      char text[kReportTextSize];
      std::snprintf(text, sizeof text, "Joined the Message Router at %s", server.c_str());
      Report(text, kStatusPane);
    }
  } else {
    if (m_pCallback && !m_subscribed) Subscribe();
    // The announcement is made again on a join of the bus, not on the retries in between.
    if (!m_announced && !retry) Announce();
  }
  KeepJoining();
}

void CTaveloProxyCtrl::RemoveCallback() {
  if (!m_pCallback) return;
  IMessageRouter* router = m_router.Get();
  const HRESULT removed = router != nullptr ? router->RemoveMember(m_pCallback.Get()) : E_FAIL;
  if (SUCCEEDED(removed)) {
    m_pCallback.Release();
    return;
  }
  m_errorMonitor.ReportErrorToErrorMonitor("Failed to remove message router member - %s", ComErrorText(removed).c_str());
  DiagnoseFailure("the router subscription was not removed", removed);
  // The router may still hold the object and call it: a late delivery must reach nothing,
  // and the object must outlive such a call, so the controller's reference stays with it
  // (Detach) rather than going with the controller.
  m_pCallback->SetOwner(nullptr);
  m_pCallback.Detach();
}

void CTaveloProxyCtrl::Shutdown() {
  if (m_shutDown) return;
  m_shutDown = true;
  // A delivery held for the startup must not hold up the removal of the callback.
  m_startupGate.Open(CStartupGate::Opening::kEnd);
  m_joinRetry.Stop();
  {
    std::lock_guard lock(m_busJoinLock);
    m_windowApartment.reset();
    m_alive.reset();
  }

  // Interrupting the link first ends a send blocked against a Tavelo that stopped reading (a
  // delivery's or the heartbeat's), and every later one returns at once.
  m_peerLink.Interrupt();
  // Then the threads that use the controller: the deliveries (RemoveMember waits for one in
  // progress) and the two workers. Once they are done, nothing else uses the peer socket, the
  // router or the Error Monitor from another thread.
  RemoveCallback();
  // A batch that the removal cut off still tells what became of its blocks and its lines.
  m_routerBatch.reset();
  m_listener.Stop();
  m_heartbeat.Stop();

  m_peerLink.Close();
  WSACleanup();

  m_router.Release();
  m_errorMonitor.Close();

  if (m_comInitialized) {
    CoUninitialize();
    m_comInitialized = false;
  }
}
