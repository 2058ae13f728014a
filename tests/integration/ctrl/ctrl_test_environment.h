// What a controller test stands the controller in: a nats-server child (one per test
// program run, NatsServerSuite), the bus classes registered against it, a temporary
// CORVALE_ROOT for IDInfo.ini, a fake Tavelo on its own loopback port, a free port for the
// listener, a recording log sink and a window thread on which the controller lives.
//
// The controller is made with the test constructor: an adapter list of one adapter (the
// host's own address verifies first, so it is never asked) and no pause between connection
// attempts. TearDown destroys it on the window thread and removes every class it registered.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ctrl/taveloproxy_ctrl.h"
#include "tests/integration/ctrl/fake_message_router.h"
#include "tests/integration/ctrl/window_thread.h"
#include "tests/support/error_monitor_responder.h"
#include "tests/support/fake_tavelo.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"
#include "tests/support/recording_reporter.h"

// This station's own process ID as the bytes of a little-endian u32.
std::vector<std::uint8_t> OwnPidBytes();

// The 26 router IDs the controller subscribes, in their order. Spelled out here rather than
// taken from the controller, so that a reordered or changed table shows.
inline const std::vector<std::uint16_t> kExpectedRouterIds = {
    0x6100, 0x6102, 0x6314, 0x6312, 0x6121, 0x6122, 0x6123, 0x6125, 0x6126, 0x9101, 0x6301, 0x6300, 0x6205,
    0x8115, 0x8116, 0x8117, 0x8118, 0x8154, 0x8155, 0x8156, 0x8157, 0x8202, 0x8126, 0x8304, 0x8306, 0x9105,
};

// The PROCESSSTARTUPCOMPLETE announcement with this station's own process ID.
std::vector<std::uint8_t> ExpectedStartupComplete();

// The line that the startup's session start reports for this host's own address.
ReportLine VerifiedOwnAddressLine();

// One 144-byte C_MSG_ID_FAULT_ACTIVITY_UPDATE from member 77 published count times and flushed
// once, as fast as a busy member sends: far more than the loopback socket buffers hold when
// Tavelo reads nothing. Fails the test fatally when the bus refuses (ASSERT_NO_FATAL_FAILURE).
void PublishFaultActivityFlood(test_support::NatsTestClient& member, int count);

class CtrlTest : public test_support::NatsServerSuite {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes c/Corvale/DataFiles/IDInfo.ini under the root, byte for byte.
  void WriteIdInfo(std::string_view content);
  const std::string& Root() const { return m_root; }

  // The settings of this test: the temporary root, the server, the fake Tavelo's port on
  // 127.0.0.1 and a free listener port on 127.0.0.1.
  const ProxySettings& Settings() const { return m_settings; }

  // Starts the in-test Error Monitor on the server.
  test_support::CErrorMonitorResponder& StartMonitor(
      test_support::CErrorMonitorResponder::AddMember addMember =
          test_support::CErrorMonitorResponder::AddMember::kAnswer);
  test_support::CErrorMonitorResponder& Monitor() { return *m_monitor; }

  // The bus classes against a loopback port where no server listens.
  void RegisterUnreachableBus();
  // No Message Router and no Error Monitor class at all.
  void UnregisterBus();
  // A fake in place of the bus's Message Router class; the Error Monitor stays the bus's.
  CFakeMessageRouter& InstallFakeRouter();
  // The controller started on a fake router: IDInfo.ini for process 4242, the in-test Error
  // Monitor, the fake answering RemoveMessageHandler with removeResult, the controller created
  // and initialized. The router's HeldCallback() is the callback the controller registered.
  CFakeMessageRouter& StartOnFakeRouter(HRESULT removeResult = S_OK);

  // Window-thread steps.
  void CreateController();
  void CreateController(const ProxySettings& settings);
  bool Initialize();
  // Initialize with no log sink at all.
  bool InitializeWithoutLog();
  void Shutdown();
  void DestroyController();
  // The same two steps queued, for a test that waits on them itself.
  std::future<void> PostShutdown();
  std::future<void> PostDestroy();
  // Report from the window thread, as the controller's own code does.
  void Report(const std::string& text, int isStatus);

  CTaveloProxyCtrl& Ctrl() { return *m_ctrl; }
  CRecordingReporter& Sink() { return m_sink; }
  test_support::CFakeTavelo& Tavelo() { return m_tavelo; }
  CWindowThread& Window() { return m_window; }

 private:
  CWindowThread m_window;
  std::string m_root;
  ProxySettings m_settings;
  CRecordingReporter m_sink;
  test_support::CFakeTavelo m_tavelo;
  std::unique_ptr<test_support::CErrorMonitorResponder> m_monitor;
  CFakeMessageRouter* m_fakeRouter = nullptr;  // the test's reference
  std::unique_ptr<CTaveloProxyCtrl> m_ctrl;    // created, used and destroyed on m_window
};
