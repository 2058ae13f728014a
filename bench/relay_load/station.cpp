/*
 * Sets up a private NATS server and a relay between it and a TCP peer, drives numbered messages
 * through them, and turns send and arrival times into rates, latencies, CPU and memory figures. A
 * phase creates a CFlow, registers it under its message id so that the receiving side can find it,
 * sends through SaturateFlow, PacedRun or a plain publishing loop, and ends in Check, which
 * unregisters the flow and notes failures; Stall alone skips the registration and Check.
 * StartRelay must come before the phases that need a relay, and StopRelay or Stall takes the relay
 * down again. Flows stay allocated as long as the station, since the receivers work with pointers
 * to them.
 */
#include "bench/relay_load/station.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "bench/relay_load/subscribed_ids.h"
#include "tests/support/nats_server_fixture.h"
#include "wire/message_ids.h"

namespace relay_load {
namespace {

// Applies to one startup step at a time, so bringing up a link that is slow at several steps can
// take a multiple of this.
constexpr std::chrono::seconds kStartTimeout{20};
// How long a flow may go without an arrival before what is missing counts as lost.
constexpr std::chrono::milliseconds kQuiet{10000};
// Messages in flight at saturation, either way: enough that the window does not bound a rate
// (at a millisecond's round trip 8,000 carry 8 million a second), and within what every
// subscription on the way holds (the proxy's 262,144 messages and 2 MiB: 8,000 of the
// 144-byte messages are 1.2 MB; the raw relay's 1,000,000).
constexpr std::uint64_t kWindowMessages = 8000;
// Bytes in flight at most: some 400 of the 9583-byte messages, so that their phase measures
// what a relay carries and not the round trip of a few.
constexpr std::size_t kWindowBytes = std::size_t{4} << 20;
// From Tavelo's side the messages go in writes of about this many bytes.
constexpr std::size_t kTaveloBatchBytes = 16384;
// Goes into the proxy's IDInfo.ini and to the raw relay as --sender, so both kinds of relay are
// given the same id.
constexpr std::uint32_t kProxyProcessId = 42;
// KiB in one MiB, for the kilobyte figures read from /proc.
constexpr double kMb = 1024.0;

// perf record of one process while a phase runs; stopped with SIGINT as perf expects.
class CPerfRecord {
 public:
  CPerfRecord(const std::string& output, pid_t target) {
    // An empty name means no profile is wanted. m_pid then stays -1 and the destructor does
    // nothing, as it does when perf is not installed.
    if (output.empty()) return;
    const std::string program = test_support::FindProgram("perf");
    if (program.empty()) return;
    m_pid = fork();
    if (m_pid == 0) {
      const std::string pid = std::to_string(target);
      execl(program.c_str(), "perf", "record", "-q", "--call-graph", "dwarf,16384", "-e", "cpu-clock", "-F", "499", "-p", pid.c_str(), "-o",
            output.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // perf attaches
  }
  ~CPerfRecord() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGINT);
    // perf completes its data file after SIGINT, so the wait keeps the next step from running
    // beside it or finding half a file.
    waitpid(m_pid, nullptr, 0);
  }

 private:
  pid_t m_pid = -1;
};

// Keeps "unknown" at exactly -1 instead of scaling it to a small negative fraction.
double Mb(long kb) { return kb < 0 ? -1 : static_cast<double>(kb) / kMb; }

std::uint64_t Window(std::size_t size) {
  // The smaller of the two limits counts: 144-byte messages get 8000, as 4 MiB would hold 29127 of
  // them, while 9583-byte messages get 437. The floor of 1 lets even a message larger than the
  // byte limit go out. size must not be zero.
  return std::max<std::uint64_t>(1, std::min<std::uint64_t>(kWindowMessages, kWindowBytes / size));
}

std::string SubscribedIdList() {
  std::string list;
  for (std::uint16_t id : kSubscribedIds) {
    // Room for a comma, four hex digits and the terminator. Ids 0x1A and 0x2B give "001A,002B".
    char hex[8];
    std::snprintf(hex, sizeof hex, "%s%04X", list.empty() ? "" : ",", id);
    list += hex;
  }
  return list;
}

// Messages of flow that arrived by time `until`, each at its send time plus its latency.
std::uint64_t ArrivedBy(const CFlow& flow, std::int64_t until) {
  std::uint64_t arrived = 0;
  for (std::uint64_t seq = 0; seq < flow.Sent(); ++seq) {
    // A negative latency stands for a message without an arrival, which is left out of the count.
    const std::int64_t latency = flow.LatencyNs(seq);
    if (latency >= 0 && flow.SendNs(seq) + latency <= until) ++arrived;
  }
  return arrived;
}

}  // namespace

CStation::CStation(StationOptions options) : m_options(std::move(options)) {
  char pattern[] = "/tmp/relay-load-XXXXXX";
  // mkdtemp writes the name it chose over the X's in pattern, which is why pattern is a writable
  // array.
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_root = pattern;
  std::filesystem::create_directories(m_root / "c/Corvale/DataFiles");
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // relay started with CORVALE_ROOT set to m_root can look for it.
  std::ofstream(m_root / "c/Corvale/DataFiles/IDInfo.ini")
      << "[PROCESS]\r\nTaveloProxy=" << kProxyProcessId << "\r\n\r\n[TaveloProxy]\r\nPeerHost=127.0.0.1\r\n";

  const std::string server = test_support::FindProgram("nats-server");
  if (server.empty()) throw std::runtime_error("nats-server is not installed (scripts/setup-deps installs it)");
  // Another process can take the picked port before the server binds it, so a failed start is
  // tried again on a newly picked port, five times at most.
  for (int attempt = 0; attempt < 5 && !m_server; ++attempt) {
    m_busPort = test_support::PickFreeLoopbackPort();
    m_server = std::make_unique<test_support::ChildProcess>(
        server, std::vector<std::string>{"-a", "127.0.0.1", "-p", std::to_string(m_busPort)},
        test_support::ChildProcess::Output::kDiscard);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!test_support::LoopbackPortAccepts(m_busPort) && Clock::now() < deadline) {
      // A server that has already exited will not open its port; leaving here saves the rest of
      // the ten seconds.
      if (m_server->Wait(std::chrono::milliseconds(0))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!test_support::LoopbackPortAccepts(m_busPort)) m_server.reset();
  }
  if (!m_server) throw std::runtime_error("nats-server did not start on a free loopback port");
  // What a relay publishes; for the bus alone the router's messages too, which Tavelo's side
  // would take from a relay.
  std::vector<std::uint16_t> routerIds;
  if (IsBusAlone()) routerIds = {C_MSG_ID_SCENARIO_RUN_STATE_UPDATE, C_MSG_ID_FAULT_ACTIVITY_UPDATE};
  m_bus = std::make_unique<CBusSide>("nats://127.0.0.1:" + std::to_string(m_busPort),
                                     std::vector<std::uint16_t>{C_MSG_ID_TRAINING_INITIATED_RESPONSE, C_MSG_ID_MCS_VLF_RX_STATUS_6807},
                                     routerIds);
}

CStation::~CStation() {
  // Taken down from the relay outwards, with the server last because the others are its clients or
  // peers. m_flows is destroyed after this body, so the receiving sides are gone before the flows
  // they point to.
  m_relay.reset();
  m_tavelo.reset();
  m_bus.reset();
  m_server.reset();
  // With an error code remove_all reports a failed deletion there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_root, ignored);
}

const char* CStation::Name() const {
  switch (m_options.relay) {
    case RelayKind::kProxy: return "taveloproxy";
    case RelayKind::kRawRelay: return "raw-relay";
    case RelayKind::kBusAlone: return "bus alone";
  }
  return "?";
}

CFlow& CStation::NewFlow(const FlowKind& kind, std::uint64_t capacity) {
  // Held by pointer so that references to earlier flows stay valid when the vector grows.
  m_flows.push_back(std::make_unique<CFlow>(kind, capacity));
  return *m_flows.back();
}

void CStation::Check(const std::string& what, CFlow& flow) {
  // Unregistering first keeps later messages with this id, such as those of the next phase, from
  // being looked up to this flow while it is judged.
  m_bus->Flows().Set(flow.Kind().id, nullptr);
  const CFlow::Verdict verdict = flow.Check();
  if (!verdict.Clean()) m_failures.push_back(std::string(Name()) + ", " + what + ": " + verdict.Text());
}

// Where the proxy says it dropped what it dropped: the "dropped" object of its status.
std::string CStation::ProxyDrops() {
  // Standard error is merged in so that a failing tool's message ends up in the reply, whose first
  // 200 characters are returned when no status is found.
  const std::string command = m_options.binDir + "/proxy-status --json --timeout 2000 -s '" + m_bus->Url() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "proxy-status could not be run";
  std::string reply;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) reply.append(chunk, n);
  pclose(pipe);
  const std::size_t begin = reply.find("\"dropped\":{");
  // Takes the text up to the first closing brace, which is the whole object as long as it holds no
  // nested one.
  const std::size_t end = begin == std::string::npos ? begin : reply.find('}', begin);
  return end == std::string::npos ? "no status (" + reply.substr(0, 200) + ")" : reply.substr(begin, end + 1 - begin);
}

std::string CStation::Diagnostics() {
  std::string text;
  if (m_relay) text += "\n--- " + std::string(Name()) + " output (start) ---\n" + m_relay->OutputHead();
  return text;
}

void CStation::StartRelay(bool taveloReads) {
  if (IsBusAlone()) return;
  // The counter gives a restarted relay its own file, so the error output of an earlier run is
  // kept until the station goes.
  const std::string stderrFile = (m_root / ("stderr" + std::to_string(++m_starts) + ".txt")).string();
  m_tavelo = std::make_unique<CTaveloSide>(m_options.taveloPort);
  if (IsProxy()) {
    m_relay = std::make_unique<CRelayProcess>(
        m_options.binDir + "/taveloproxy", std::vector<std::string>{},
        std::vector<std::string>{"CORVALE_ROOT=" + m_root.string(), "CORVALE_BUS_URL=" + m_bus->Url(),
                                 "QT_QPA_PLATFORM=offscreen"},
        stderrFile);
  } else {
    m_relay = std::make_unique<CRelayProcess>(
        m_options.binDir + "/raw-relay",
        std::vector<std::string>{"--bus", m_bus->Url(), "--tavelo-port", std::to_string(m_options.taveloPort),
                                 "--listen-port", std::to_string(m_options.listenPort), "--ids", SubscribedIdList(),
                                 "--sender", std::to_string(kProxyProcessId)},
        std::vector<std::string>{}, stderrFile);
  }
  // Whatever step fails, the error is rethrown with the relay's name and the start of its output.
  // m_relay stays set, so the destructor or StopRelay still ends the process.
  try {
    m_tavelo->AcceptRelay(IsProxy(), kStartTimeout);
    m_tavelo->ConnectBack(m_options.listenPort, IsProxy(), kStartTimeout);
    // The proxy subscribes before it connects to Tavelo; the raw relay says when it has.
    const char* ready = IsProxy() ? "Accepted Client Connection" : "raw-relay: ready";
    if (!m_relay->WaitForOutput(ready, kStartTimeout)) throw std::runtime_error(std::string("no '") + ready + "'");
    // The probes need Tavelo's side to read, so without reading the link counts as up once the
    // ready text was seen.
    if (taveloReads) {
      m_tavelo->StartReading(m_bus->Flows());
      Probe();
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(Name()) + ": the link did not come up: " + e.what() + Diagnostics());
  }
}

// One message each way until it comes through; then nothing of the probes is left in flight.
void CStation::Probe() {
  const FlowKind probe{C_MSG_ID_SCENARIO_RUN_STATE_UPDATE, 4, "probe"};
  CRouterPublisher publisher(m_bus->Url(), probe, true);
  CFlow& toTavelo = NewFlow(probe, 10000);
  // Registered before the first publish, so that an early arrival finds its flow.
  m_bus->Flows().Set(probe.id, &toTavelo);
  const auto deadline = Clock::now() + kStartTimeout;
  for (std::uint64_t seq = 0; toTavelo.Received() == 0; ++seq) {
    // At 20 ms a message, 20 seconds allow about 1000 probes, so the deadline normally strikes
    // well before the capacity of 10000.
    if (Clock::now() > deadline || seq == toTavelo.Capacity()) throw std::runtime_error("router messages do not come through");
    publisher.Publish(toTavelo, seq);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Several probes may be under way when the first one arrives; waiting for the rest keeps them
  // out of the first measured phase, which may use the same id.
  toTavelo.WaitForAll(kQuiet);
  Check("probe to Tavelo", toTavelo);

  // One message without repeats is enough here, because the link is already known to carry
  // traffic.
  CFlow& toRouter = NewFlow({C_MSG_ID_TRAINING_INITIATED_RESPONSE, 6, "probe"}, 1);
  m_bus->Flows().Set(C_MSG_ID_TRAINING_INITIATED_RESPONSE, &toRouter);
  SendOne(Direction::kToRouter, toRouter, 0, nullptr);
  if (!toRouter.WaitForAll(kStartTimeout)) throw std::runtime_error("Tavelo's messages do not come through");
  Check("probe to the router", toRouter);
}

CRelayProcess::StopResult CStation::StopRelay() {
  if (!m_relay) return {};
  // Tavelo's side is still there while the relay shuts down, so the measured exit time does not
  // include a reaction to a lost peer.
  CRelayProcess::StopResult result = m_relay->Terminate(std::chrono::seconds(5));
  m_tavelo.reset();
  m_relay.reset();
  return result;
}

bool CStation::SendOne(Direction direction, CFlow& flow, std::uint64_t seq, CRouterPublisher* publisher) {
  if (FromBus(direction)) return publisher != nullptr && publisher->Publish(flow, seq);
  // The array bounds the message size at 65536 bytes, since FillMessage writes into it directly.
  std::uint8_t message[0x10000];
  FillMessage(flow.Kind(), seq, message);
  // The send time is taken before the send; taken after it, a fast arrival could precede its own
  // send time.
  flow.MarkSent(seq);
  return m_tavelo->Send(std::span<const std::uint8_t>(message, flow.Kind().size));
}

void CStation::SaturateFlow(Direction direction, CFlow& flow, std::uint64_t count) {
  const FlowKind& kind = flow.Kind();
  const std::uint64_t window = Window(kind.size);
  if (FromBus(direction)) {
    CRouterPublisher publisher(m_bus->Url(), kind, false);
    for (std::uint64_t seq = 0; seq < count; ++seq) {
      flow.WaitForWindow(window);
      publisher.Publish(flow, seq);
    }
    // Publishes may still sit in the client's buffer; unflushed, the wait below could run out on
    // messages that had not left.
    publisher.Flush();
  } else {
    const std::size_t size = kind.size;
    // Small messages share a write: 144-byte ones go 113 at a time, 9583-byte ones singly. A batch
    // does not exceed the window, as it could not fit in it otherwise.
    const std::uint64_t batch = std::max<std::uint64_t>(1, std::min<std::uint64_t>(window, kTaveloBatchBytes / size));
    std::vector<std::uint8_t> bytes(batch * size);
    for (std::uint64_t seq = 0; seq < count;) {
      const std::uint64_t n = std::min(batch, count - seq);
      // Asks for room for the whole batch and not for one message: with a window of 8000 and a
      // batch of 113 the limit passed is 7888. The inner min keeps that limit at 1 or more when
      // the batch fills the window.
      flow.WaitForWindow(window - std::min(window - 1, n - 1));
      for (std::uint64_t i = 0; i < n; ++i) {
        FillMessage(kind, seq + i, bytes.data() + i * size);
        flow.MarkSent(seq + i);
      }
      // A failed send ends the run, but its batch is already marked as sent and stays so in the
      // flow.
      if (!m_tavelo->Send(std::span<const std::uint8_t>(bytes.data(), n * size))) break;
      seq += n;
    }
  }
  // The result is not used: callers learn what is missing from Check.
  flow.WaitForAll(kQuiet);
}

std::string CStation::PerfFile(const std::string& phase) const {
  // Without a relay there is no process to profile. Otherwise prefix "run" and phase "144" give
  // "run-proxy-144.data" for the proxy.
  if (m_options.perfPrefix.empty() || !m_relay) return "";
  return m_options.perfPrefix + "-" + (IsProxy() ? "proxy" : "raw") + "-" + phase + ".data";
}

SaturationFigures CStation::Saturate(const Case& c, std::uint64_t count) {
  SaturationFigures figures;
  figures.messages = count;
  CFlow& flow = NewFlow(c.kind, count);
  m_bus->Flows().Set(c.kind.id, &flow);
  const pid_t relay = m_relay ? m_relay->Pid() : -1;
  const pid_t server = m_server->Pid();
  // Constructed before the baselines are read, so that the 300 ms perf needs to attach stay out of
  // the time and CPU figures.
  CPerfRecord perf(PerfFile(std::to_string(c.kind.size)), relay);
  figures.rssBeforeMb = Mb(relay > 0 ? ProcessRssKb(relay) : -1);
  const double relayCpu = relay > 0 ? ProcessCpuSeconds(relay) : -1;
  const double serverCpu = ProcessCpuSeconds(server);
  const std::int64_t start = NowNs();

  SaturateFlow(c.direction, flow, count);

  // Measured to the last arrival and not to the return of SaturateFlow, which after a loss
  // includes up to ten seconds of waiting for messages that do not come.
  const double seconds = static_cast<double>(flow.LastArrivalNs() - start) / 1e9;
  figures.rate = seconds > 0 ? static_cast<double>(flow.Received()) / seconds : 0;
  // Scaled by the messages asked for: 0.5 CPU seconds over 250,000 messages give 0.2. count must
  // be above zero.
  figures.relayCpu100k =
      relay > 0 ? (ProcessCpuSeconds(relay) - relayCpu) * 100000.0 / static_cast<double>(count) : -1;
  figures.serverCpu100k = (ProcessCpuSeconds(server) - serverCpu) * 100000.0 / static_cast<double>(count);
  figures.rssAfterMb = Mb(relay > 0 ? ProcessRssKb(relay) : -1);
  Check(std::string("saturation ") + c.kind.name, flow);
  return figures;
}

BothWaysFigures CStation::BothWays(const Case& toTavelo, const Case& toRouter, std::uint64_t count) {
  CFlow& a = NewFlow(toTavelo.kind, count);
  CFlow& b = NewFlow(toRouter.kind, count);
  // Flows are registered by message id, so the two kinds need different ids; with equal ones the
  // second call would replace the first.
  m_bus->Flows().Set(toTavelo.kind.id, &a);
  m_bus->Flows().Set(toRouter.kind.id, &b);
  CPerfRecord perf(PerfFile("both"), m_relay ? m_relay->Pid() : -1);
  const std::int64_t start = NowNs();
  // The threads share no flow, and a direction that leaves from the bus has a publisher of its own
  // inside SaturateFlow.
  std::thread routerSide([&] { SaturateFlow(toTavelo.direction, a, count); });
  std::thread taveloSide([&] { SaturateFlow(toRouter.direction, b, count); });
  routerSide.join();
  taveloSide.join();
  // The faster direction ends first; after that the other runs alone, so both are counted up
  // to the first end only.
  const std::int64_t end = std::min(a.LastArrivalNs(), b.LastArrivalNs());
  BothWaysFigures figures;
  const double seconds = static_cast<double>(end - start) / 1e9;
  if (seconds > 0) {
    // If a ends after 2 seconds and b after 4, both counts stop at 2 seconds and are divided by 2.
    figures.toTavelo = static_cast<double>(ArrivedBy(a, end)) / seconds;
    figures.toRouter = static_cast<double>(ArrivedBy(b, end)) / seconds;
  }
  Check(std::string("both ways ") + toTavelo.kind.name, a);
  Check(std::string("both ways ") + toRouter.kind.name, b);
  return figures;
}

void CStation::PacedRun(Direction direction, CFlow& flow, std::uint64_t count, double perSecond) {
  std::unique_ptr<CRouterPublisher> publisher;
  if (FromBus(direction)) publisher = std::make_unique<CRouterPublisher>(m_bus->Url(), flow.Kind(), true);
  const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / perSecond));
  const auto start = Clock::now();
  for (std::uint64_t seq = 0; seq < count; ++seq) {
    // Send times are reckoned from the start and not from the previous send, so a late wake-up
    // does not shift the rest. At 1000 a second, message 500 is due at 0.5 seconds. perSecond must
    // be above zero.
    std::this_thread::sleep_until(start + period * static_cast<std::int64_t>(seq));
    if (!SendOne(direction, flow, seq, publisher.get())) break;
  }
  flow.WaitForAll(kQuiet);
}

LatencyFigures CStation::Latency(const Case& c, std::uint64_t count, double perSecond) {
  CFlow& flow = NewFlow(c.kind, count);
  m_bus->Flows().Set(c.kind.id, &flow);
  // Returns once the flow is complete or has gone quiet, so the percentiles below are taken over
  // finished data.
  PacedRun(c.direction, flow, count, perSecond);
  LatencyFigures figures;
  figures.p50 = LatencyPercentileUs(flow, 0, count, 0.5);
  figures.p99 = LatencyPercentileUs(flow, 0, count, 0.99);
  figures.p999 = LatencyPercentileUs(flow, 0, count, 0.999);
  Check(std::string("latency ") + c.kind.name, flow);
  return figures;
}

BurstFigures CStation::Burst(const FlowKind& kind, std::uint64_t count) {
  CFlow& flow = NewFlow(kind, count);
  m_bus->Flows().Set(kind.id, &flow);
  CRouterPublisher publisher(m_bus->Url(), kind, false);
  const std::int64_t start = NowNs();
  // Unlike SaturateFlow this does not wait for a window, so the backlog can grow past what the
  // queues on the way hold; loss is one of the figures here.
  for (std::uint64_t seq = 0; seq < count; ++seq) publisher.Publish(flow, seq);
  publisher.Flush();
  flow.WaitForAll(kQuiet);
  BurstFigures figures;
  // Judged here for the counts; the station's Check further down judges again to unregister the
  // flow and note a failure.
  const CFlow::Verdict verdict = flow.Check();
  figures.sent = verdict.sent;
  figures.received = verdict.received;
  figures.lost = verdict.lost;
  figures.seconds = static_cast<double>(flow.LastArrivalNs() - start) / 1e9;
  Check(std::string("burst ") + kind.name, flow);
  // Asked while the proxy is still running, since its status comes over the bus from the live
  // process.
  if (figures.lost > 0 && IsProxy()) m_failures.push_back(std::string(Name()) + ", after the burst: " + ProxyDrops());
  return figures;
}

std::vector<PauseFigures> CStation::PausedOutput(const FlowKind& toTavelo, const FlowKind& toRouter,
                                                  double perSecond, double seconds, double pauseSeconds) {
  // The fraction is cut off: 150 a second for 2.5 seconds gives 375 messages, and 0.5 seconds at
  // 15 a second gives 7.
  const auto count = static_cast<std::uint64_t>(perSecond * seconds);
  CFlow& a = NewFlow(toTavelo, count);
  CFlow& b = NewFlow(toRouter, count);
  m_bus->Flows().Set(toTavelo.id, &a);
  m_bus->Flows().Set(toRouter.id, &b);
  std::thread routerSide([&] { PacedRun(Direction::kToTavelo, a, count, perSecond); });
  std::thread taveloSide([&] { PacedRun(Direction::kToRouter, b, count, perSecond); });
  // Centres the pause: 10 seconds with a pause of 4 leave 3 before and 3 after. pauseSeconds must
  // not exceed seconds.
  const double lead = (seconds - pauseSeconds) / 2;
  std::this_thread::sleep_for(std::chrono::duration<double>(lead));
  const std::int64_t pauseStart = NowNs();
  // Needs a running relay, so this phase is not for the bus alone. The drain thread may finish a
  // poll of up to 50 ms and one read before it stops.
  m_relay->PauseReading(true);
  std::this_thread::sleep_for(std::chrono::duration<double>(pauseSeconds));
  m_relay->PauseReading(false);
  const std::int64_t pauseEnd = NowNs();
  routerSide.join();
  taveloSide.join();

  std::vector<PauseFigures> result;
  // The order of this list is the order of the returned figures.
  for (CFlow* flow : {&a, &b}) {
    PauseFigures figures;
    for (std::uint64_t seq = 0; seq < flow->Sent(); ++seq) {
      const std::int64_t sent = flow->SendNs(seq);
      if (sent < pauseStart || sent >= pauseEnd) continue;
      ++figures.sentDuringPause;
      const std::int64_t latency = flow->LatencyNs(seq);
      if (latency >= 0 && latency <= 100'000'000) ++figures.relayedWithin100ms;
      // A message that did not arrive counts as delayed until the end of the pause, so a loss
      // shows up in the maximum: sent one second before that end, it adds 1000 ms.
      const double ms = latency >= 0 ? static_cast<double>(latency) / 1e6 : static_cast<double>(pauseEnd - sent) / 1e6;
      figures.maxLatencyMs = std::max(figures.maxLatencyMs, ms);
    }
    result.push_back(figures);
  }
  Check("stdout paused, to Tavelo", a);
  Check("stdout paused, to the router", b);
  return result;
}

StallFigures CStation::Stall(const FlowKind& kind, std::uint64_t count) {
  StallFigures figures;
  CFlow& flow = NewFlow(kind, count);  // never received: only its sender side is used
  CRouterPublisher publisher(m_bus->Url(), kind, false);
  // Needs a relay started with StartRelay(false), as m_relay is used without a check.
  figures.rssBeforeMb = Mb(ProcessRssKb(m_relay->Pid()));
  for (std::uint64_t seq = 0; seq < count; ++seq) publisher.Publish(flow, seq);
  publisher.Flush();
  figures.published = count;
  // What the relay holds once it has taken what it will take.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Read before StopRelay, after which there is no process left to ask.
  figures.rssAfterMb = Mb(ProcessRssKb(m_relay->Pid()));
  // The exit is timed with the backlog still in place. Afterwards the station has no relay until
  // StartRelay is called again.
  figures.stop = StopRelay();
  return figures;
}

}  // namespace relay_load
