#include "tests/e2e/station_test.h"

#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace e2e {

std::string HostStationAddress() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return {};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return text;
}

std::string HexText(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::vector<std::uint8_t> SignalActivityMessage(const std::string& path) {
  std::vector<std::uint8_t> message(451, 0);
  message[0] = 0x06;
  message[1] = 0x83;
  message[2] = 0xC3;  // 451
  message[3] = 0x01;
  std::copy(path.begin(), path.end(), message.begin() + 75);
  return message;
}

void StationTest::SetUp() {
  // A demo or a stray proxy on the fixed ports would answer in our place.
  for (std::uint16_t port : {kTaveloPort, kProxyListenerPort}) {
    ASSERT_FALSE(test_support::LoopbackPortAccepts(port))
        << "port " << port << " on 127.0.0.1 is in use by another program; end it and run again";
  }

  char pattern[] = "/tmp/taveloproxy-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  m_root = pattern;
  std::filesystem::create_directories(m_root / "c/Corvale/DataFiles");
  std::ofstream(m_root / "c/Corvale/DataFiles/IDInfo.ini")
      << "[PROCESS]\r\nTaveloProxy=" << kProxyProcessId << "\r\n\r\n[TaveloProxy]\r\nPeerHost=127.0.0.1\r\n";
  m_stationAddress = HostStationAddress();
  ASSERT_FALSE(m_stationAddress.empty()) << "this host's name does not resolve to an IPv4 address";
  std::filesystem::create_directories(EamFile().parent_path());

  try {
    m_bus = std::make_unique<test_support::NatsServer>();
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
}

void StationTest::TearDown() {
  if (HasFailure()) {
    for (ProgramRun* run : {m_proxy.get(), m_simulator.get(), m_monitor.get()}) {
      if (run != nullptr) std::cerr << run->Transcript();
    }
    for (auto& run : m_stoppedSimulators) std::cerr << "(a stopped simulator)\n" << run->Transcript();
  }
  // The proxy first, so that it sees neither its simulator nor its bus go.
  m_proxy.reset();
  m_simulator.reset();
  m_stoppedSimulators.clear();
  m_monitor.reset();
  m_busClient.reset();
  m_bus.reset();
  if (!m_root.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
}

std::filesystem::path StationTest::EamFile() const {
  return m_root / "shares" / m_stationAddress / "Corvale/Runtime/eam_msg0.txt";
}

test_support::NatsTestClient& StationTest::BusClient() {
  if (!m_busClient) m_busClient = std::make_unique<test_support::NatsTestClient>(BusUrl());
  return *m_busClient;
}

void StationTest::StartErrorMonitor() {
  m_monitor = std::make_unique<ProgramRun>("error-monitor", std::vector<std::string>{"--server", BusUrl()});
  ASSERT_TRUE(m_monitor->WaitFor("error-monitor: listening on")) << m_monitor->Transcript();
}

void StationTest::StartSimulator(const std::vector<std::string>& scriptLines,
                                 const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args;
  if (!scriptLines.empty()) {
    const std::filesystem::path script = m_root / ("scenario" + std::to_string(++m_scriptCount) + ".txt");
    std::ofstream out(script);
    for (const std::string& line : scriptLines) out << line << "\n";
    args = {"--script", script.string()};
  }
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  m_simulator = std::make_unique<ProgramRun>("tavelo-sim", args);
  ASSERT_TRUE(m_simulator->WaitFor("tavelo-sim: listening on 127.0.0.1:3940")) << m_simulator->Transcript();
}

// Qt's own threads and queues synchronise inside the uninstrumented Qt libraries, which the
// sanitizer cannot see.
std::string ProxyTsanOptions() {
  const char* given = std::getenv("TSAN_OPTIONS");
  std::string options = given != nullptr ? given : "";
  if (!options.empty()) options += ':';
  return options + "ignore_noninstrumented_modules=1:suppressions=" TAVELO_E2E_TSAN_SUPPRESSIONS;
}

void StationTest::StartProxy(const std::string& busUrl, const std::vector<std::string>& environment) {
  std::vector<std::string> settings{"CORVALE_ROOT=" + m_root.string(),
                                    "CORVALE_BUS_URL=" + (busUrl.empty() ? BusUrl() : busUrl),
                                    "QT_QPA_PLATFORM=offscreen", "TSAN_OPTIONS=" + ProxyTsanOptions()};
  settings.insert(settings.end(), environment.begin(), environment.end());
  m_proxy = std::make_unique<ProgramRun>("taveloproxy", std::vector<std::string>{}, settings);
}

void StationTest::StartLink(const std::vector<std::string>& scriptLines,
                            const std::vector<std::string>& simulatorArgs) {
  if (!m_monitor) {
    ASSERT_NO_FATAL_FAILURE(StartErrorMonitor());
  }
  ASSERT_NO_FATAL_FAILURE(StartSimulator(scriptLines, simulatorArgs));
  StartProxy();
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "Connected to Tavelo after 0 attempts")));
  ASSERT_TRUE(Simulator().WaitFor("RX 9103 C_MSG_ID_TAVELO_REQUEST_MESSAGE len=20 station=\"" +
                                  m_stationAddress + "\""));
  ASSERT_TRUE(Simulator().WaitFor("TX 9104 C_MSG_ID_TAVELO_RESPONSE_MESSAGE len=8 response=1"));
}

void StationTest::SendRouterMessage(const std::vector<std::uint8_t>& message, std::uint32_t sender) {
  ProgramRun send("router-send", {"--server", BusUrl(), "--sender", std::to_string(sender), HexText(message)});
  EXPECT_EQ(send.Wait(), 0) << send.Transcript();
}

void StationTest::StopSimulator() {
  Simulator().Signal(SIGTERM);
  EXPECT_EQ(Simulator().Wait(), 0);
  m_stoppedSimulators.push_back(std::move(m_simulator));
}

}  // namespace e2e
