// Tavelo's stream, cut into receives of any size, through the splitter into the peer message
// handler, with one of the layout's shares as this station's. Input: the share (u8, modulo
// the station addresses), then receives, each a u16 size and that many bytes. Every receive
// lies in a buffer of exactly its size, so a read beyond it is caught. Properties: no crash,
// no read beyond what arrived, nothing outside the root written.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "link/message_splitter.h"
#include "tests/fuzz/fuzz_support.h"
#include "xlate/peer_message_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CFuzzRoot& root = CFuzzRoot::Get();
  CFuzzInput input(data, size);
  const auto& addresses = CFuzzRoot::StationAddresses();
  CFuzzPeerSide services(addresses[input.U8() % addresses.size()]);
  CPeerMessageHandler handler(services);
  CMessageSplitter splitter(services, [&](std::uint16_t id, const std::uint8_t* message, std::size_t byteCount) {
    handler.OnPeerMessage(id, message, byteCount);
  });
  while (!input.Empty()) {
    const std::vector<std::uint8_t> chunk = input.Bytes(input.U16());
    auto exact = std::make_unique<std::uint8_t[]>(chunk.size());
    std::copy(chunk.begin(), chunk.end(), exact.get());
    splitter.Feed(exact.get(), chunk.size());
  }
  splitter.Finish();
  root.CheckOutsideUntouched();
  return 0;
}
