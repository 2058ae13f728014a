#include "tests/fuzz/seeds.h"

#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "wire/eam_file_message.h"
#include "wire/message_ids.h"
#include "wire/message_catalog.h"
#include "wire/signal_activity_record.h"
#include "wire/pbx_data_response.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A message of size bytes: its header (id, length), then a counting pattern.
Bytes Message(std::uint16_t id, std::uint16_t length, std::size_t size) {
  Bytes message;
  AppendU16(message, id);
  AppendU16(message, length);
  for (std::size_t i = 4; i < size; ++i) message.push_back(static_cast<std::uint8_t>(i * 7));
  message.resize(size);
  return message;
}

void PutText(Bytes& message, std::size_t offset, std::string_view text) {
  if (message.size() < offset + text.size() + 1) message.resize(offset + text.size() + 1);
  std::memcpy(message.data() + offset, text.data(), text.size());
  message[offset + text.size()] = 0;
}

const char* const kBulkPaths[] = {
    "C:\\inside.txt",     "C:\\in-link.txt",        "C:\\abs-out.txt",   "C:\\rel-out.txt",
    "C:\\outdir\\secret.txt", "C:\\dangling-out.txt", "C:\\..\\..\\outside\\secret.txt",
    "\\\\127.0.0.1\\Corvale\\Runtime\\eam_msg0.txt", "C:\\missing.txt", "relative.txt",
};

Bytes SignalActivity(std::uint16_t id, std::string_view path) {
  Bytes message = Message(id, static_cast<std::uint16_t>(kRecordFixedBytes), kRecordFixedBytes);
  PutText(message, kRecordPathOffset, path);
  return message;
}

Bytes MapsData(std::string_view station, std::string_view text) {
  Bytes message = Message(C_MSG_ID_MAPS_TX_DATA, static_cast<std::uint16_t>(kRecordTextOffset + text.size()), kRecordTextOffset);
  PutText(message, kRecordPathOffset, "X:\\tavelo\\eam.txt");
  PutText(message, kRecordStationNameOffset, station);
  message[kRecordCountOffset] = static_cast<std::uint8_t>(text.size());
  message[kRecordCountOffset + 1] = static_cast<std::uint8_t>(text.size() >> 8);
  message.insert(message.end(), text.begin(), text.end());
  return message;
}

// Soft-key data: the count, then entries of 18 bytes, the key number first.
Bytes SoftKeyData(int keys) {
  Bytes data{static_cast<std::uint8_t>(keys)};
  for (int i = 0; i < keys; ++i) {
    Bytes entry(kSoftKeyEntrySize, static_cast<std::uint8_t>('A' + i));
    entry[0] = static_cast<std::uint8_t>(i + 1);
    data.insert(data.end(), entry.begin(), entry.end());
  }
  return data;
}

Bytes PbxResponse(int keys) {
  Bytes message = Message(C_MSG_ID_PBX_DATA_RESPONSE, 0, kSoftKeyDataOffset);
  PutText(message, kPbxPartOffset + kSdnOffset, "123456");
  const Bytes data = SoftKeyData(keys);
  message.insert(message.end(), data.begin(), data.end());
  message[2] = static_cast<std::uint8_t>(message.size());
  message[3] = static_cast<std::uint8_t>(message.size() >> 8);
  return message;
}

// The peer side's messages, each whole as Tavelo frames it.
std::vector<Bytes> PeerMessages() {
  std::vector<Bytes> messages;
  for (const MessageCatalogEntry& entry : MessageCatalog()) {
    if (entry.side != MessageSide::kFromTavelo || entry.handling == MessageHandling::kMapsData) continue;
    const std::uint16_t size = entry.layoutSize >= 4 ? entry.layoutSize : 8;
    messages.push_back(Message(entry.id, size, size));
  }
  messages.push_back(PbxResponse(3));
  for (const char* station : {"MILB05", "MILR17", "TSEC-1", "TSEC-2", "DAMA-1"}) {
    messages.push_back(MapsData(station, "EAM line one\nline two\n"));
  }
  messages.push_back(Message(0x1234, 8, 8));  // unknown
  return messages;
}

FuzzSeeds SplitterPeerSeeds() {
  FuzzSeeds seeds;
  const std::vector<Bytes> messages = PeerMessages();
  for (std::uint8_t station = 0; station < CFuzzRoot::StationAddresses().size(); ++station) {
    for (const Bytes& message : messages) {
      // Only the EAM messages differ by share; the others need one seed.
      if (station > 0 && message[0] != (C_MSG_ID_MAPS_TX_DATA & 0xFF)) continue;
      Bytes seed{station};
      AppendU16(seed, static_cast<std::uint16_t>(message.size()));
      seed.insert(seed.end(), message.begin(), message.end());
      seeds.push_back(std::move(seed));
    }
  }
  // All of them in one stream, in receives of 7 bytes that cut through every header.
  Bytes stream;
  for (const Bytes& message : messages) stream.insert(stream.end(), message.begin(), message.end());
  Bytes seed{0};
  for (std::size_t at = 0; at < stream.size(); at += 7) {
    const std::size_t count = std::min<std::size_t>(7, stream.size() - at);
    AppendU16(seed, static_cast<std::uint16_t>(count));
    seed.insert(seed.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                stream.begin() + static_cast<std::ptrdiff_t>(at + count));
  }
  seeds.push_back(std::move(seed));
  return seeds;
}

FuzzSeeds RouterHandlerSeeds() {
  FuzzSeeds seeds;
  auto add = [&](std::uint8_t sender, std::uint32_t id, const Bytes& message) {
    Bytes seed{sender};
    AppendU32(seed, id);
    seed.insert(seed.end(), message.begin(), message.end());
    seeds.push_back(std::move(seed));
  };
  for (const MessageCatalogEntry& entry : MessageCatalog()) {
    if (entry.side != MessageSide::kFromRouter) continue;
    if (entry.handling == MessageHandling::kSignalActivity) {
      for (const char* path : kBulkPaths) add(1, entry.id, SignalActivity(entry.id, path));
      continue;
    }
    const std::uint16_t size = entry.layoutSize >= 4 ? entry.layoutSize : 20;
    Bytes message = Message(entry.id, size, size);
    if (entry.handling == MessageHandling::kStartSession) PutText(message, 4, "127.0.0.1");
    add(1, entry.id, message);
  }
  add(0, 0x6123, Message(0x6123, 4, 4));      // this station's own
  add(1, 0x12345, Message(0x2345, 4, 4));     // beyond 16 bits
  add(1, 0x6123, Message(0x6123, 4, 2));      // shorter than a header
  return seeds;
}

FuzzSeeds TextSeeds(std::initializer_list<std::string_view> texts) {
  FuzzSeeds seeds;
  for (std::string_view text : texts) seeds.emplace_back(text.begin(), text.end());
  return seeds;
}

FuzzSeeds SettingsSeeds() {
  using namespace std::string_view_literals;
  return TextSeeds({
      "[PROCESS]\r\nTaveloProxy=42\r\n[TaveloProxy]\r\nPeerHost=tavelo-server\r\n",
      "\xEF\xBB\xBF[process]\ntaveloproxy = 010 ; comment\n",
      "[TaveloProxy]\nJunk=a\0jjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjj"
      "jjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjPeerHost=evil\n"sv,
      "[PROCESS]\n  TaveloProxy='7'\n  Other=\"x\"\n",
  });
}

FuzzSeeds PathSeeds() {
  return TextSeeds({"C:\\Corvale\\DataFiles\\IDInfo.ini", "\\\\127.0.0.1\\Corvale\\Runtime\\eam_msg0.txt",
                    "\\\\10.0.0.1\\Corvale\\Runtime\\eam_msg0.txt", "\\\\10.0.0.3\\Corvale\\Runtime\\x.txt",
                    "c:/inside.txt", "C:\\in-link.txt", "C:\\abs-out.txt", "C:\\outdir\\secret.txt",
                    "C:\\..\\..\\outside\\secret.txt", "c/rel-out.txt", "c/outdir/../inside.txt", "c/", "."});
}

FuzzSeeds SoftKeySeeds() {
  FuzzSeeds seeds;
  for (std::uint8_t which : {0, 1, 2}) {
    for (int keys : {0, 1, 3}) {
      Bytes seed{which};
      Bytes part(kPbxPartSize, 0);
      std::memcpy(part.data() + kSdnOffset, "1234567", 7);
      seed.insert(seed.end(), part.begin(), part.end());
      const Bytes data = SoftKeyData(keys);
      seed.insert(seed.end(), data.begin(), data.end());
      seeds.push_back(std::move(seed));
    }
  }
  return seeds;
}

}  // namespace

const std::vector<std::string_view>& FuzzTargetNames() {
  static const std::vector<std::string_view> names = {"splitter_peer", "router_handler", "settings", "path_mapping",
                                                      "soft_keys"};
  return names;
}

FuzzSeeds SeedsFor(std::string_view target) {
  if (target == "splitter_peer") return SplitterPeerSeeds();
  if (target == "router_handler") return RouterHandlerSeeds();
  if (target == "settings") return SettingsSeeds();
  if (target == "path_mapping") return PathSeeds();
  if (target == "soft_keys") return SoftKeySeeds();
  return {};
}
