/*
 * Builds and tears down the surroundings a controller test runs in. SetUp prepares a temporary
 * root, the settings and the bus classes; a test then adds what it needs, such as an ID file or a
 * fake router, before it creates and initializes the controller. The steps here that create, drive
 * or destroy the controller run on m_window: Call hands back the step's result, while Post leaves
 * the test a future to wait on. The free functions build messages and a report line that tests
 * send or expect.
 */
#include "tests/integration/ctrl/ctrl_test_environment.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "link/station_address.h"
#include "platform/bus/bus_classes.h"
#include "platform/bus/bus_wire.h"

namespace {

constexpr const char* kIdInfoRelativePath = "c/Corvale/DataFiles/IDInfo.ini";

// Not this host's address, so that a test that reached the adapter list would show it.
AdapterListing OneAdapter() { return {ERROR_SUCCESS, {{"eth0", {"192.0.2.250"}}}}; }

}  // namespace

std::vector<std::uint8_t> ExpectedStartupComplete() {
  // ID 0x610A and length 8, both low byte first; the length counts the 4 header bytes and the 4
  // process ID bytes appended below.
  std::vector<std::uint8_t> message = {0x0A, 0x61, 0x08, 0x00};
  const std::vector<std::uint8_t> pid = OwnPidBytes();
  message.insert(message.end(), pid.begin(), pid.end());
  return message;
}

void PublishFaultActivityFlood(test_support::NatsTestClient& member, int count) {
  std::vector<std::uint8_t> fault(144, 0x00);
  fault[0] = 0x05;
  fault[1] = 0x62;
  // 144 fits in the low length byte, so the high byte at index 3 stays zero from the fill.
  fault[2] = 144;
  natsMsg* raw = nullptr;
  ASSERT_EQ(natsMsg_Create(&raw, RouterSubject(0x6205).c_str(), nullptr, reinterpret_cast<const char*>(fault.data()),
                           static_cast<int>(fault.size())),
            NATS_OK);
  const NatsMsgPtr message(raw);
  ASSERT_EQ(natsMsgHeader_Set(raw, kSenderHeader, "77"), NATS_OK);
  for (int i = 0; i < count; ++i) ASSERT_EQ(natsConnection_PublishMsg(member.Get(), raw), NATS_OK);
  // The flush waits up to 10 seconds for the server's answer, so on success the server has taken
  // in the whole flood.
  ASSERT_EQ(natsConnection_FlushTimeout(member.Get(), 10000), NATS_OK);
}

std::vector<std::uint8_t> OwnPidBytes() {
  const auto pid = static_cast<std::uint32_t>(getpid());
  // Lowest byte first whatever the host's byte order: process ID 4242 (0x1092) gives 92 10 00 00.
  return {static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(pid >> 8), static_cast<std::uint8_t>(pid >> 16),
          static_cast<std::uint8_t>(pid >> 24)};
}

ReportLine VerifiedOwnAddressLine() { return Error("Verified Master IP Address: " + GetLocalAddress() + " "); }

void CtrlTest::SetUp() {
  NatsServerSuite::SetUp();
  // A fatal assertion in the base SetUp returns only from that function, so the failure has to be
  // checked here before its server is used.
  if (HasFatalFailure()) return;

  std::string pattern = (std::filesystem::temp_directory_path() / "tavelo-ctrl-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real directory name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_root = pattern;

  m_settings.root = m_root;
  m_settings.peerHost = "127.0.0.1";
  m_settings.peerPort = m_tavelo.Port();
  m_settings.listenerAddress = "127.0.0.1";
  m_settings.listenerPort = test_support::PickFreeLoopbackPort();

  BusOptions options;
  options.url = Server().Url();
  RegisterBusClasses(options);
}

void CtrlTest::TearDown() {
  // The controller goes first, while the classes and the fake router still exist. If the test
  // already destroyed it, resetting the empty pointer does nothing.
  DestroyController();
  UnregisterBusClasses();
  if (m_fakeRouter != nullptr) {
    // The class registration holds a plain pointer to the fake, so this reference is dropped only
    // after unregistering. If it is the last one, the destructor releases the callbacks still
    // held, which belong on the window thread.
    m_window.Call([this] { m_fakeRouter->Release(); });
    m_fakeRouter = nullptr;
  }
  if (!m_root.empty()) {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::filesystem::remove_all(m_root, ignored);
  }
}

void CtrlTest::WriteIdInfo(std::string_view content) {
  const std::filesystem::path path = std::filesystem::path(m_root) / kIdInfoRelativePath;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

test_support::CErrorMonitorResponder& CtrlTest::StartMonitor(test_support::CErrorMonitorResponder::AddMember addMember) {
  m_monitor = std::make_unique<test_support::CErrorMonitorResponder>(Server().Url(), addMember);
  return *m_monitor;
}

void CtrlTest::RegisterUnreachableBus() {
  BusOptions options;
  options.url = "nats://127.0.0.1:" + std::to_string(test_support::PickFreeLoopbackPort());
  RegisterBusClasses(options);
}

void CtrlTest::UnregisterBus() { UnregisterBusClasses(); }

CFakeMessageRouter& CtrlTest::InstallFakeRouter() {
  m_fakeRouter = CFakeMessageRouter::Create();
  m_fakeRouter->RegisterAsRouterClass();
  return *m_fakeRouter;
}

CFakeMessageRouter& CtrlTest::StartOnFakeRouter(HRESULT removeResult) {
  // The ID file, the monitor and the fake router must be in place before Initialize. Its result is
  // not checked here; a caller sees a missing registration as a null HeldCallback().
  WriteIdInfo("[PROCESS]\nTaveloProxy=4242\n");
  StartMonitor();
  CFakeMessageRouter& router = InstallFakeRouter();
  router.SetRemoveResult(removeResult);
  CreateController();
  Initialize();
  return router;
}

void CtrlTest::CreateController() { CreateController(m_settings); }

void CtrlTest::CreateController(const ProxySettings& settings) {
  m_window.Call([this, settings] {
    // The two callables stand in for the adapter listing and for the pause between connection
    // attempts, which here returns at once.
    m_ctrl = std::make_unique<CTaveloProxyCtrl>(settings, [] { return OneAdapter(); },
                                                [](std::chrono::milliseconds) {});
  });
}

bool CtrlTest::Initialize() {
  return m_window.Call([this] { return m_ctrl->Initialize(&m_sink); });
}

bool CtrlTest::InitializeWithoutLog() {
  return m_window.Call([this] { return m_ctrl->Initialize(nullptr); });
}

void CtrlTest::Shutdown() {
  m_window.Call([this] { m_ctrl->Shutdown(); });
}

void CtrlTest::DestroyController() {
  m_window.Call([this] { m_ctrl.reset(); });
}

std::future<void> CtrlTest::PostShutdown() {
  return m_window.Post([this] { m_ctrl->Shutdown(); });
}

std::future<void> CtrlTest::PostDestroy() {
  // Once this step has run m_ctrl is null, so Ctrl() must not be used after it.
  return m_window.Post([this] { m_ctrl.reset(); });
}

void CtrlTest::Report(const std::string& text, int isStatus) {
  m_window.Call([this, &text, isStatus] { m_ctrl->Report(text.c_str(), isStatus); });
}
