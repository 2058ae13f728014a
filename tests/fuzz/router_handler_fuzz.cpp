// Any delivery of the Message Router: any ID, any bytes, any byte count. Input: the sender
// (u8: 0 this station, else another), the ID (u32), then the delivered bytes, in a buffer of
// exactly their size. Properties: no crash, no read beyond the delivery, no file outside the
// root read (its marker never reaches Tavelo) or written.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "tests/fuzz/fuzz_support.h"
#include "xlate/router_message_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CFuzzRoot& root = CFuzzRoot::Get();
  CFuzzInput input(data, size);
  const std::uint32_t sender = input.U8() == 0 ? kFuzzProcessId : 7;
  const std::uint32_t id = input.U32();
  const std::vector<std::uint8_t> bytes = input.Rest();
  auto exact = std::make_unique<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), exact.get());

  CFuzzRouterSide services;
  CRouterMessageHandler handler(services);
  handler.OnRouterMessage(exact.get(), static_cast<std::uint32_t>(bytes.size()), id, sender, 0);
  root.CheckOutsideUntouched();
  return 0;
}
