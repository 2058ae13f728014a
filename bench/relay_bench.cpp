// Throughput of the relay's hot paths: cutting Tavelo's stream into messages, and writing
// framed blocks to Tavelo over a real loopback connection.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/loopback_peer.h"
#include "link/message_splitter.h"
#include "link/peer_link.h"
#include "link/station_address.h"
#include "wire/message_header.h"
#include "wire/message_ids.h"
#include "wire/reporter.h"

namespace {

// Discards reports, so that no output or storage for them enters the measured time.
class CSilentReporter final : public IReporter {
 public:
  void Report(const char*, int) override {}
};

// A stream of Tavelo messages as a busy session sends them: small status frames, EAM-sized
// frames and the occasional 4014-byte PBX response.
std::vector<std::uint8_t> MixedStream() {
  // One round is 5014 bytes in 7 messages; 64 rounds make 320896 bytes and 448 messages. The sizes
  // include the header, and the messages share one ID.
  std::vector<std::uint8_t> stream;
  const std::uint16_t sizes[] = {6, 8, 24, 495, 4014, 16, 451};
  for (int round = 0; round < 64; ++round) {
    for (std::uint16_t size : sizes) {
      const std::size_t at = stream.size();
      stream.resize(at + size, 0x5A);
      WriteMessageHeader(stream.data() + at, {C_MSG_ID_TRAINING_INITIATED_RESPONSE, size});
    }
  }
  return stream;
}

void BM_SplitTaveloStream(benchmark::State& state) {
  const std::vector<std::uint8_t> stream = MixedStream();
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  CSilentReporter reporter;
  std::size_t messages = 0;
  CMessageSplitter splitter(reporter, [&](std::uint16_t, const std::uint8_t*, std::size_t) { ++messages; });
  for (auto _ : state) {
    // The chunks ignore message boundaries, so headers and bodies get split between calls. The
    // last chunk is shorter: at 50000 bytes there are six full chunks and one of 20896. The stream
    // ends on a message boundary, so the next pass starts with a header again.
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      splitter.Feed(stream.data() + at, std::min(chunk, stream.size() - at));
    }
  }
  benchmark::DoNotOptimize(messages);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(messages));
}
// The argument is the number of bytes handed to each Feed call.
BENCHMARK(BM_SplitTaveloStream)->Arg(1460)->Arg(50000);

void BM_SendToPeerLoopback(benchmark::State& state) {
  CLoopbackPeer peer;
  CSilentReporter reporter;
  CStationAddress station;
  CPeerLink link(reporter, "127.0.0.1", peer.Port(), station);
  link.ConnectToPeer();
  std::vector<std::uint8_t> block(static_cast<std::size_t>(state.range(0)), 0);
  // The length field has 16 bits, so a block size must fit in it and be no smaller than the
  // header.
  WriteMessageHeader(block.data(), {C_MSG_ID_SCENARIO_RUN_STATE_UPDATE, static_cast<std::uint16_t>(block.size())});
  std::uint64_t sent = 0;
  for (auto _ : state) {
    link.SendToPeer(block.data(), static_cast<std::int32_t>(block.size()));
    sent += block.size();
  }
  // Stands outside the timed loop: the measured time covers the SendToPeer calls, not the peer's
  // reading of the last bytes still under way.
  peer.WaitForBytes(sent);
  state.SetBytesProcessed(static_cast<std::int64_t>(sent));
  state.SetItemsProcessed(state.iterations());
}
// The argument is the size of the whole block, header included.
BENCHMARK(BM_SendToPeerLoopback)->Arg(24)->Arg(453)->Arg(4014);

}  // namespace

BENCHMARK_MAIN();
