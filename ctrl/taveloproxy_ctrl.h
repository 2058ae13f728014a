// CTaveloProxyCtrl: the one object that joins the router side and the Tavelo side. It owns
// the Error Monitor membership, the Message Router interface and the callback object, the
// peer link, the listener and the heartbeat.
//
// The operator window creates it, calls Initialize once and Shutdown once, both on the
// window thread, and then destroys it. Router deliveries arrive on the bus's delivery thread
// (never the window thread, so a send that Tavelo holds up freezes no window), one at a
// time and in the bus's order, once the startup's session start has finished (m_startupGate:
// what comes earlier waits, and then follows the request message); the listener thread
// runs the Tavelo-side handler; the
// heartbeat thread sends session time. Shutdown ends the deliveries (RemoveMember waits for
// one in progress) and stops and joins both worker threads before anything they use goes
// away, so nothing runs on the controller after it is destroyed.
//
// The bus may come after the startup: BusEvents() hears it from the bus client's threads, and
// the controller joins it on the window thread (posted into the window thread's apartment,
// never waited for), as the startup would have: the Error Monitor member, the subscriptions,
// the announcement. Its owner registers BusEvents() with the bus layer before Initialize and
// unregisters it before Shutdown.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/com/apartment.h"
#include "wire/bus_events.h"

#include "ctrl/backoff_timer.h"
#include "ctrl/error_monitor_wrapper.h"
#include "ctrl/line_runs.h"
#include "ctrl/message_router_callback.h"
#include "ctrl/message_router_wrapper.h"
#include "ctrl/proxy_counters.h"
#include "ctrl/proxy_settings.h"
#include "ctrl/startup_gate.h"
#include "link/peer_link.h"
#include "link/peer_listener.h"
#include "link/session_time_heartbeat.h"
#include "link/station_address.h"
#include "platform/net/adapters.h"
#include "wire/reporter.h"
#include "xlate/peer_message_handler.h"
#include "xlate/proxy_services.h"
#include "xlate/router_message_handler.h"

class CTaveloProxyCtrl {
 public:
  explicit CTaveloProxyCtrl(ProxySettings settings);
  // For tests: the adapter list and the pause between connection attempts.
  CTaveloProxyCtrl(ProxySettings settings, AdapterSource adapters, CPeerLink::PauseFn pause);
  ~CTaveloProxyCtrl();
  CTaveloProxyCtrl(const CTaveloProxyCtrl&) = delete;
  CTaveloProxyCtrl& operator=(const CTaveloProxyCtrl&) = delete;

  // The startup sequence; every failure is reported and the next step runs. Always true.
  bool Initialize(IReporter* log);
  // Ends the startup's connection attempts to Tavelo early, for a program that is ending
  // (a stop signal during Initialize); Shutdown follows. Safe from any thread.
  void InterruptStartup() { m_peerLink.Interrupt(); }
  // The ordered teardown. Safe after a failed or partial startup; runs once.
  void Shutdown();

  // A numbered line in a pane (when there is a log sink) and the text to the Error Monitor.
  // Safe from any thread.
  void Report(const char* text, int pane);

  // The router's deliveries, forwarded by the callback object. Delivery thread, one at a time.
  virtual std::int32_t OnRouterMessage(const std::uint8_t* message, std::uint32_t byteCount, std::uint32_t id,
                                       std::uint32_t sender, std::uint32_t reserved);
  // The router's notice that count deliveries were dropped (one per episode): one Error pane
  // line. Delivery thread.
  void OnRouterDrops(std::uint32_t count);
  // The deliveries between these two go to Tavelo as one batch (CPeerLink::CBatch): their
  // blocks in one gathered send, each line once the blocks before it are written. Delivery
  // thread.
  void OnRouterBatchBegin(std::uint32_t count);
  void OnRouterBatchEnd();

  // Verifies the master address of a C_MSG_ID_START_SESSION_REQUEST block and, the first
  // time it verifies, brings the Tavelo link up. Window thread (startup) or delivery thread;
  // one run at a time (m_sessionStartLock).
  void StartSessionOnce(const std::uint8_t* message);

  bool SendToPeer(const std::uint8_t* block, std::int32_t size);

  std::uint32_t ProcessId() const { return m_processId; }
  // Which station this is, what crossed, what was dropped, the link's state, the last Error
  // line. Any thread; never waits for a send.
  ProxyStatusSnapshot StatusSnapshot() const;
  std::string StationAddress() const { return m_stationAddress.Get(); }
  // "Tavelo connected; <bus>; 12 router messages relayed, 3 Tavelo messages relayed": the
  // Tavelo link's state, what the caller says of the bus, the counts. For the service
  // manager's status line. Any thread.
  std::string ServiceStatusLine(const std::string& bus) const;

  // What the bus does, for the bus layer's watcher (wire/bus_events.h): each loss, reconnect
  // and move is one Error line naming the server; a reconnect or move is counted; a bus that
  // was not there at the startup is joined. Bus client threads; never blocks on another thread.
  IBusEvents& BusEvents() { return m_busSide; }

  // True while a router delivery has been running for longer than limit: a relay that is
  // stuck (a send to Tavelo that never ends, say). Any thread; one atomic read.
  bool RelayStuck(std::chrono::milliseconds limit) const;

 private:
  // What the router-side handler needs of the controller (delivery thread).
  // Its lines keep their place behind the blocks of an open batch, and a block queued in one
  // is counted once the batch has written it.
  class CRouterSide final : public IRouterSideServices, public IPeerBatchSink {
   public:
    explicit CRouterSide(CTaveloProxyCtrl& ctrl) : m_ctrl(ctrl) {}
    void Report(const char* text, int pane) override { m_ctrl.m_peerLink.ReportInOrder(text, pane); }
    bool SendToPeer(const std::uint8_t* block, std::int32_t size) override {
      const PeerSendOutcome outcome = m_ctrl.m_peerLink.SendBlock(block, size);
      if (outcome != PeerSendOutcome::kQueued) OnBatchBlockDone(size, outcome);
      return PeerSendFlag(outcome);
    }
    void OnBatchBlockDone(std::int32_t size, PeerSendOutcome outcome) override {
      m_ctrl.m_counters.CountRouterToTavelo(static_cast<std::size_t>(size), outcome);
    }
    void StartSessionOnce(const std::uint8_t* message) override {
      // The session start reports and connects on its own: what a batch holds goes first.
      m_ctrl.m_peerLink.FlushBatch();
      m_ctrl.StartSessionOnce(message);
    }
    std::uint32_t ProcessId() const override { return m_ctrl.m_processId; }
    const std::string& Root() const override { return m_ctrl.m_settings.root; }

   private:
    CTaveloProxyCtrl& m_ctrl;
  };

  // What the Tavelo-side handler needs of the controller (listener thread).
  class CPeerSide final : public IPeerSideServices {
   public:
    explicit CPeerSide(CTaveloProxyCtrl& ctrl) : m_ctrl(ctrl) {}
    void Report(const char* text, int pane) override { m_ctrl.Report(text, pane); }
    bool HasRouter() const override { return m_ctrl.m_router.HasInterface(); }
    HRESULT SubmitToRouter(const std::uint8_t* message, std::int32_t length) override {
      const HRESULT hr = m_ctrl.m_router.SubmitMessage(message, length, 0, m_ctrl.m_processId);
      m_ctrl.m_counters.CountTaveloToRouter(static_cast<std::size_t>(length), SUCCEEDED(hr));
      return hr;
    }
    void EnableSessionTime() override { m_ctrl.m_heartbeat.Enable(); }
    std::string StationAddress() const override { return m_ctrl.m_stationAddress.Get(); }
    std::int32_t EamFileNumber() const override { return m_ctrl.m_eamFileNumber; }
    const std::string& Root() const override { return m_ctrl.m_settings.root; }

   private:
    CTaveloProxyCtrl& m_ctrl;
  };

  // The controller's IReporter, for the link pieces; their line runs are the controller's.
  class CReporter final : public IReporter {
   public:
    explicit CReporter(CTaveloProxyCtrl& ctrl) : m_ctrl(ctrl) {}
    void Report(const char* text, int pane) override { m_ctrl.Report(text, pane); }
    void BeginLineRun() override { m_ctrl.m_lineRuns.Begin(); }
    void EndLineRun() override { m_ctrl.m_lineRuns.End(); }

   private:
    CTaveloProxyCtrl& m_ctrl;
  };

  // Where the lines go once told (at once, or at the end of their thread's line run).
  class CToldLines final : public IReporter {
   public:
    explicit CToldLines(CTaveloProxyCtrl& ctrl) : m_ctrl(ctrl) {}
    void Report(const char* text, int pane) override {
      const ReportedLine line{text, pane};
      m_ctrl.ReportNow(&line, 1);
    }
    void ReportLines(const ReportedLine* lines, std::size_t count) override { m_ctrl.ReportNow(lines, count); }

   private:
    CTaveloProxyCtrl& m_ctrl;
  };

  // The controller's IBusEvents.
  class CBusSide final : public IBusEvents {
   public:
    explicit CBusSide(CTaveloProxyCtrl& ctrl) : m_ctrl(ctrl) {}
    void OnBusJoined(const char* server) override;
    void OnBusLost(const char* server) override;
    void OnBusReconnected(const char* server) override;
    void OnBusMoved(const char* fromServer, const char* toServer) override;

   private:
    CTaveloProxyCtrl& m_ctrl;
  };

  // Startup steps 5 to 9, also run by a later join for what is still missing: the first
  // failure of each is reported with its cause, a later success after failures in one Error
  // line. Window thread.
  void CreateErrorMonitorMember();
  bool CreateRouter();
  void SubscribeAndAnnounce();
  void Subscribe();
  void Announce();
  // True when the member, the router and its subscriptions all stand.
  bool BusJoinComplete() const;
  // Arms m_joinRetry while something is missing, disarms it once all stands.
  void KeepJoining();
  // m_joinRetry's thread: a join of what is missing, while a server is there.
  void OnJoinRetryDue();
  void RemoveCallback();
  // One Error line for the reports that the Error Monitor's queue dropped since the last such
  // line, once a report goes through again. Any thread.
  void TellReportDrops();
  // The lines in the panes (when there is a log sink) and to the Error Monitor. Any thread.
  void ReportNow(const ReportedLine* lines, std::size_t count);
  // Queues JoinBus on the window thread. Any thread.
  // server: the one the bus's event named; null for a retry of what is still missing.
  void RequestBusJoin(const char* server);
  // Creates what the startup could not: the Error Monitor member, the Message Router with its
  // subscriptions and announcement. Window thread.
  void JoinBus(const std::string& server, bool retry);

  CProxyCounters m_counters;
  CComPtr<CMessageRouterCallback<CTaveloProxyCtrl>> m_pCallback;
  std::uint32_t m_processId = 0;
  MessageRouterWrapper m_router;
  CErrorMonitorWrapper m_errorMonitor;
  ProxySettings m_settings;
  AdapterSource m_adapters;
  IReporter* m_pLog = nullptr;
  std::mutex m_sessionStartLock;  // serialises StartSessionOnce; guards m_firstStart
  std::uint8_t m_firstStart = 1;
  std::int32_t m_eamFileNumber = 0;
  bool m_comInitialized = false;
  bool m_initialized = false;
  bool m_shutDown = false;

  std::atomic<std::uint64_t> m_reportDropsTold{0};  // of m_counters' dropped reports
  CStartupGate m_startupGate;  // router deliveries wait for the startup's session start

  // When the router delivery in progress began (steady clock, ns); 0 while none runs.
  std::atomic<std::int64_t> m_deliveryStartNs{0};

  // What the joins of the bus have made (window thread).
  bool m_subscribed = false;
  bool m_announced = false;
  int m_memberAttempts = 0;
  int m_subscribeAttempts = 0;
  int m_announceAttempts = 0;
  // True from a join or reconnect to a loss of the bus, as its events tell.
  std::atomic<bool> m_busConnected{false};

  std::mutex m_busJoinLock;  // guards m_windowApartment, m_alive, m_joinQueued and m_lastServer
  bool m_joinQueued = false;  // a JoinBus is posted and has not begun
  std::string m_lastServer;   // the server the bus's last event named
  ApartmentRef m_windowApartment;  // where JoinBus runs; set by Initialize, cleared by Shutdown
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // a queued JoinBus runs only while it lives

  CBackoffTimer m_joinRetry{[this] { OnJoinRetryDue(); }};

  CToldLines m_toldLines{*this};
  CLineRuns m_lineRuns{m_toldLines};
  CReporter m_reporter{*this};
  CRouterSide m_routerSide{*this};
  CPeerSide m_peerSide{*this};
  CBusSide m_busSide{*this};
  CStationAddress m_stationAddress;
  CPeerLink m_peerLink;
  CRouterMessageHandler m_routerHandler{m_routerSide};
  // The router relay's open batch (delivery thread; Shutdown once deliveries have ended).
  std::optional<CPeerLink::CBatch> m_routerBatch;
  CPeerMessageHandler m_peerHandler{m_peerSide};
  // The two worker threads come last so that they are stopped before what they use.
  CSessionTimeHeartbeat m_heartbeat;
  CPeerListener m_listener;
};
