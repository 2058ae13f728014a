// The soft-key parser with any data. Input: the ID (u8: 0 the response, 1 the update, else
// another), the 10-byte PBX part, then the soft-key data, in a buffer of exactly its size.
// Properties: no crash, no read beyond the data, every line terminated.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "tests/fuzz/fuzz_support.h"
#include "wire/message_ids.h"
#include "xlate/soft_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CFuzzInput input(data, size);
  const std::uint8_t which = input.U8();
  const std::uint32_t id = which == 0 ? C_MSG_ID_PBX_DATA_RESPONSE : which == 1 ? C_MSG_ID_PBX_DATA_UPDATE : 0x8204u + which;
  PbxPart pbxPart{};
  const std::vector<std::uint8_t> part = input.Bytes(kPbxPartSize);
  std::copy(part.begin(), part.end(), pbxPart.begin());
  const std::vector<std::uint8_t> bytes = input.Rest();
  auto exact = std::make_unique<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), exact.get());
  CFuzzReporter reporter;
  ParseSoftKeys(std::span<const std::uint8_t>(exact.get(), bytes.size()), pbxPart, id, reporter);
  return 0;
}
