// The generated Tavelo dissector, run by tshark over capture files written by the test: the
// message names of the whole catalogue, reassembly across segments, the fields of the
// request, response, heartbeat, records and soft keys, and the resynchronisation of a capture
// that starts inside a message or meets an invalid header.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/wireshark/capture_writer.h"
#include "tests/support/child_process.h"
#include "wire/address_messages.h"
#include "wire/byte_order.h"
#include "wire/message_catalog.h"
#include "wire/message_header.h"
#include "wire/message_ids.h"
#include "wire/pbx_data_response.h"
#include "wire/session_time_message.h"
#include "wire/status_messages.h"
#include "wire/signal_activity_record.h"
#include "wire/tavelo_ports.h"
#include "xlate/bulk_forwarding.h"

namespace {

using dissector_test::CCaptureWriter;
using Bytes = CCaptureWriter::Bytes;


Bytes Message(std::uint16_t id, std::size_t size) {
  Bytes bytes(size, 0);
  WriteMessageHeader(bytes.data(), {id, static_cast<std::uint16_t>(size)});
  return bytes;
}

Bytes Record(std::uint16_t id, const std::string& path, const std::string& station, const std::string& text) {
  Bytes bytes = Message(id, kSignalActivityRecordSize);
  std::copy(path.begin(), path.end(), bytes.begin() + kRecordPathOffset);
  std::copy(station.begin(), station.end(), bytes.begin() + kRecordStationNameOffset);
  StoreU16(bytes.data() + kRecordCountOffset, static_cast<std::uint16_t>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

template <typename Message>
void Append(Bytes& stream, const Message& message) {
  stream.insert(stream.end(), message.begin(), message.end());
}

class DissectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tshark = test_support::FindProgram("tshark");
    ASSERT_FALSE(m_tshark.empty()) << "tshark is not installed (scripts/setup-deps installs it)";
    ASSERT_TRUE(std::filesystem::exists(TAVELO_DISSECTOR)) << TAVELO_DISSECTOR;
    m_dir = std::filesystem::temp_directory_path() / ("dissector_test." + std::to_string(getpid()) + "." +
                                                      std::to_string(++s_runs));
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string CapturePath() const { return (m_dir / "session.pcap").string(); }

  // tshark's output lines for the Tavelo packets of the capture, in the given output form.
  std::vector<std::string> Tshark(const std::vector<std::string>& output, const std::string& script = TAVELO_DISSECTOR) {
    std::vector<std::string> args = {"-n", "-r", CapturePath(), "-X", "lua_script:" + script, "-Y", "tavelo"};
    args.insert(args.end(), output.begin(), output.end());
    // Personal settings and plugins of whoever runs the test must not change the decoding.
    test_support::ChildProcess tshark(m_tshark, args, test_support::ChildProcess::Output::kCapture,
                                      {"WIRESHARK_CONFIG_DIR=" + m_dir.string(), "HOME=" + m_dir.string()});
    std::vector<std::string> lines;
    while (auto line = tshark.ReadStdoutLine(std::chrono::seconds(60))) lines.push_back(*line);
    std::string errors;
    while (auto line = tshark.ReadStderrLine(std::chrono::milliseconds(100))) {
      if (line->find("Running as user") == std::string::npos) errors += *line + "\n";
    }
    EXPECT_EQ(tshark.Wait(std::chrono::seconds(60)), 0) << errors;
    EXPECT_EQ(errors, "");
    return lines;
  }

  // The Info column of each Tavelo packet.
  std::vector<std::string> DecodeInfo() { return Tshark({"-T", "fields", "-e", "_ws.col.Info"}); }

  // tshark's decoding of every Tavelo message of the capture, from its PDML output: one row
  // per message, each field's shown value by field name (a field's further values by its name
  // and "#1", "#2", ...).
  // With twoPasses tshark shows each packet as a second dissection does, the way Wireshark's
  // window shows a packet that is selected after the file was read.
  std::vector<std::map<std::string, std::string>> Decode(bool twoPasses = false) {
    std::vector<std::string> output = {"-T", "pdml"};
    if (twoPasses) output.push_back("-2");
    const std::vector<std::string> lines = Tshark(output);
    std::vector<std::map<std::string, std::string>> rows;
    bool inMessage = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string line = lines[i];
      // A shown text that holds a line end spans lines: its quotes are open until it ends.
      while (std::count(line.begin(), line.end(), '"') % 2 == 1 && i + 1 < lines.size()) line += "\n" + lines[++i];
      if (line.find("<proto name=\"tavelo\"") != std::string::npos) {
        rows.emplace_back();
        inMessage = true;
      } else if (inMessage && line.find("</proto>") != std::string::npos &&
                 line.find_first_not_of(' ') == line.find("</proto>") && line.find("</proto>") <= 4) {
        inMessage = false;
      } else if (inMessage) {
        auto name = Attribute(line, "name");
        auto show = Attribute(line, "show");
        if (!name || name->rfind("tavelo.", 0) != 0) continue;
        std::string key = *name;
        for (int n = 1; rows.back().count(key) != 0; ++n) key = *name + "#" + std::to_string(n);
        if (show) rows.back().emplace(key, *show);
        // The field's own bytes, for texts whose shown form tshark escapes or breaks.
        if (auto hex = Attribute(line, "value")) rows.back().emplace(key + "@bytes", FromHex(*hex));
      }
    }
    return rows;
  }

  static std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
  }

  // The value of a PDML attribute, its XML escapes undone.
  static std::optional<std::string> Attribute(const std::string& line, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t start = line.find(key);
    if (start == std::string::npos) return std::nullopt;
    const std::size_t from = start + key.size();
    const std::size_t to = line.find('"', from);
    if (to == std::string::npos) return std::nullopt;
    std::string raw = line.substr(from, to - from);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        value += raw[i];
        continue;
      }
      const std::size_t semi = raw.find(';', i);
      const std::string entity = raw.substr(i, semi - i + 1);
      const std::map<std::string, char> entities = {
          {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}};
      auto it = entities.find(entity);
      value += it == entities.end() ? entity : std::string(1, it->second);
      i = semi;
    }
    return value;
  }

  static inline int s_runs = 0;
  std::string m_tshark;
  std::filesystem::path m_dir;
};

std::string DisplayName(const MessageCatalogEntry& entry) {
  if (entry.name != nullptr) return entry.name;
  return entry.id == C_MSG_ID_SIGNAL_ACTIVITY_RECORD ? "SignalActivityRecord" : "<to be determined>";
}

TEST_F(DissectorTest, NamesEveryMessageOfTheCatalogue) {
  Bytes stream;
  for (const MessageCatalogEntry& entry : MessageCatalog()) {
    const bool record = entry.id == C_MSG_ID_SIGNAL_ACTIVITY_RECORD || entry.id == C_MSG_ID_MAPS_TX_DATA;
    Append(stream, record ? Record(entry.id, "", "", "") : Message(entry.id, kMessageHeaderSize));
  }
  Append(stream, Message(0x1234, kMessageHeaderSize));
  {
    CCaptureWriter capture(CapturePath());
    CCaptureWriter::Flow flow{41000, kPeerPort};
    capture.Open(flow);
    capture.SendInSegments(flow, stream, 1000);
    ASSERT_TRUE(capture.Ok());
  }
  const auto rows = Decode();
  ASSERT_EQ(rows.size(), MessageCatalog().size() + 1);
  std::size_t i = 0;
  for (const MessageCatalogEntry& entry : MessageCatalog()) {
    char id[8];
    std::snprintf(id, sizeof id, "0x%04x", entry.id);
    EXPECT_EQ(rows[i].at("tavelo.id"), id);
    EXPECT_EQ(rows[i].at("tavelo.name"), DisplayName(entry));
    ++i;
  }
  EXPECT_EQ(rows.back().at("tavelo.name"), "unknown");
}

struct SegmentCase {
  const char* name;
  std::size_t segmentSize;
};

class DissectorSegmentTest : public DissectorTest, public ::testing::WithParamInterface<SegmentCase> {};

// One session each way; the same messages whether they arrive whole, cut into small pieces
// or one byte at a time across the header, and in a second dissection as in the first.
TEST_P(DissectorSegmentTest, DecodesTheSessionsFields) {
  const std::string text = "SIGNAL ACTIVITY 0\nLINE 2";
  Bytes toTavelo;
  Append(toTavelo, BuildTaveloRequestMessage("127.0.0.1"));
  Append(toTavelo, Message(C_MSG_ID_SCENARIO_RUN_STATE_UPDATE, 4));
  Append(toTavelo, Record(C_MSG_ID_SIGNAL_ACTIVITY_RECORD, "C:\\Corvale\\Runtime\\signal_activity.txt", "", text));
  Bytes dama = Record(C_MSG_ID_SIGNAL_ACTIVITY_RECORD, "", "", "");
  StoreU32(dama.data() + kRecordBodyOffset, kDamaRecordWord);
  Append(toTavelo, dama);
  Append(toTavelo, BuildSessionTimeMessage());

  Bytes fromTavelo;
  Bytes response = Message(C_MSG_ID_TAVELO_RESPONSE_MESSAGE, 8);
  StoreU32(response.data() + 4, 7);
  Append(fromTavelo, response);
  Bytes maps = Record(C_MSG_ID_MAPS_TX_DATA, "", "TSEC-1", "EAM 1200Z");
  StoreU16(maps.data() + kMessageLengthOffset, static_cast<std::uint16_t>(maps.size()));
  Append(fromTavelo, maps);
  Append(fromTavelo, Message(C_MSG_ID_MCS_VLF_RX_STATUS_6807, 9583));

  {
    CCaptureWriter capture(CapturePath());
    CCaptureWriter::Flow out{41000, kPeerPort};
    CCaptureWriter::Flow in{41001, kListenerPort};
    capture.Open(out);
    capture.Open(in);
    capture.SendInSegments(out, toTavelo, GetParam().segmentSize);
    capture.SendInSegments(in, fromTavelo, GetParam().segmentSize);
    ASSERT_TRUE(capture.Ok());
  }
  const auto rows = Decode();
  EXPECT_EQ(Decode(true), rows);
  ASSERT_EQ(rows.size(), 8u);
  auto field = [&rows](std::size_t row, const char* name) {
    auto it = rows[row].find(name);
    return it == rows[row].end() ? std::string() : it->second;
  };
  EXPECT_EQ(field(0, "tavelo.id"), "0x9103");
  EXPECT_EQ(field(0, "tavelo.length"), "20");
  EXPECT_EQ(field(0, "tavelo.direction"), "to Tavelo");
  EXPECT_EQ(field(0, "tavelo.station"), "127.0.0.1");
  EXPECT_EQ(field(1, "tavelo.id"), "0x6123");
  EXPECT_EQ(field(2, "tavelo.id"), "0x8309");
  EXPECT_EQ(field(2, "tavelo.length"), "453");
  EXPECT_EQ(field(2, "tavelo.record.path"), "C:\\Corvale\\Runtime\\signal_activity.txt");
  EXPECT_EQ(field(2, "tavelo.record.count"), std::to_string(text.size()));
  EXPECT_EQ(field(2, "tavelo.record.text@bytes"), text);
  EXPECT_EQ(field(3, "tavelo.record.dama_id"), "0x6510");
  EXPECT_EQ(field(3, "tavelo.record.count"), "0");
  EXPECT_EQ(field(4, "tavelo.id"), "0x6301");
  EXPECT_EQ(field(4, "tavelo.heartbeat"), "1");
  EXPECT_EQ(field(5, "tavelo.id"), "0x9104");
  EXPECT_EQ(field(5, "tavelo.direction"), "from Tavelo");
  EXPECT_EQ(field(5, "tavelo.response"), "7");
  EXPECT_EQ(field(6, "tavelo.id"), "0x8308");
  EXPECT_EQ(field(6, "tavelo.record.station"), "TSEC-1");
  EXPECT_EQ(field(6, "tavelo.record.text"), "EAM 1200Z");
  EXPECT_EQ(field(7, "tavelo.id"), "0x6807");
  EXPECT_EQ(field(7, "tavelo.length"), "9583");
}

const SegmentCase kSegmentCases[] = {
    {"Whole", 65000},
    {"Segments1460", 1460},
    {"Pieces3", 3},
};

INSTANTIATE_TEST_SUITE_P(Segmentation, DissectorSegmentTest, ::testing::ValuesIn(kSegmentCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string Text(std::size_t size, char c) { return std::string(size, c); }

template <typename Message>
Bytes ToBytes(const Message& message) {
  return Bytes(message.begin(), message.end());
}

Bytes MapsRecord(const std::string& text) { return Record(C_MSG_ID_MAPS_TX_DATA, "", "TSEC-1", text); }
Bytes SignalRecord(const std::string& text) {
  return Record(C_MSG_ID_SIGNAL_ACTIVITY_RECORD, "C:\\Corvale\\Runtime\\signal_activity.txt", "", text);
}

// A PBX data response whose 7-byte SDN field is full and whose soft keys are numbered as given.
Bytes PbxResponse(std::uint16_t id, const std::string& sdn, std::int8_t count, const std::vector<std::int8_t>& keys) {
  Bytes bytes = Message(id, kPbxDataResponseSize);
  std::copy(sdn.begin(), sdn.end(), bytes.begin() + kPbxPartOffset + kSdnOffset);
  bytes[kSoftKeyDataOffset] = static_cast<std::uint8_t>(count);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    bytes[kSoftKeyDataOffset + 1 + kSoftKeyEntrySize * i] = static_cast<std::uint8_t>(keys[i]);
  }
  return bytes;
}

// Twelve messages each way behind a first one that the capture catches in its middle. The
// record texts are long runs of one letter, whose bytes read as IDs such as 0x5858 to a
// dissector that does not resynchronise.
std::vector<Bytes> ToTaveloMessages() {
  return {SignalRecord(Text(300, 'X')),
          SignalRecord(Text(200, 'Y')),
          ToBytes(BuildSessionTimeMessage()),
          Message(C_MSG_ID_SCENARIO_RUN_STATE_UPDATE, 4),
          SignalRecord(std::string("XX\0YY", 5)),
          ToBytes(BuildSessionTimeMessage()),
          Message(C_MSG_ID_SET_SESSION_TIME_AND_TYPE, 16),
          SignalRecord(Text(1000, 'X')),
          ToBytes(BuildTaveloRequestMessage("127.0.0.1")),
          Message(C_MSG_ID_TRAINING_INITIATED, 22),
          SignalRecord(Text(50, 'Y')),
          ToBytes(BuildSessionTimeMessage()),
          Message(C_MSG_ID_FAULT_ACTIVITY_UPDATE, 144)};
}

std::vector<Bytes> FromTaveloMessages() {
  return {MapsRecord(Text(400, 'X')),
          Message(C_MSG_ID_TAVELO_RESPONSE_MESSAGE, 8),
          PbxResponse(C_MSG_ID_PBX_DATA_RESPONSE, "1234567", 2, {5, 6}),
          Message(C_MSG_ID_MCS_VLF_RX_STATUS_6805, 266),
          MapsRecord(Text(100, 'Y')),
          Message(C_MSG_ID_TRAINING_INITIATED_RESPONSE, 6),
          Message(C_MSG_ID_STATION_INITIALIZATION_COMPLETE, 5),
          Message(C_MSG_ID_MCS_VLF_RX_STATUS_6807, 9583),
          Message(C_MSG_ID_STE_SECURE_MODE, 10),
          Message(C_MSG_ID_NPES_SERVER_RESPONSE_MESSAGE, 8),
          Message(C_MSG_ID_UHFC3_POWER_CONTROL_CMD, 7),
          Message(C_MSG_ID_STE_CONFIG_SETTINGS, 28),
          Message(C_MSG_ID_MCS_VLF_RX_STATUS_6841, 508)};
}

struct MidMessageCase {
  const char* name;
  bool toTavelo;
  std::size_t missed;  // bytes of the first message sent before the capture began
  std::size_t segmentSize;
};

class DissectorMidMessageTest : public DissectorTest, public ::testing::WithParamInterface<MidMessageCase> {};

// A capture that begins inside a message, as one started at a running site does: the bytes up
// to the next message are marked as skipped, and every message after it is decoded, in a
// second dissection as in the first.
TEST_P(DissectorMidMessageTest, ResynchronisesOnTheNextMessage) {
  const MidMessageCase& c = GetParam();
  const std::vector<Bytes> messages = c.toTavelo ? ToTaveloMessages() : FromTaveloMessages();
  Bytes stream(messages[0].begin() + static_cast<std::ptrdiff_t>(c.missed), messages[0].end());
  for (std::size_t i = 1; i < messages.size(); ++i) Append(stream, messages[i]);
  {
    CCaptureWriter capture(CapturePath());
    // No handshake: the capture sees the connection only from the middle of the first message.
    CCaptureWriter::Flow flow{41000, c.toTavelo ? kPeerPort : kListenerPort};
    capture.SendInSegments(flow, stream, c.segmentSize);
    ASSERT_TRUE(capture.Ok());
  }
  const auto rows = Decode();
  EXPECT_EQ(Decode(true), rows);
  // The skipped bytes come first, in one piece or in one per segment that the scan looked at.
  std::size_t skipped = 0;
  std::size_t row = 0;
  while (row < rows.size() && rows[row].count("tavelo.id") == 0) skipped += std::stoul(rows[row++].at("tavelo.skipped"));
  EXPECT_GE(row, 1u);
  EXPECT_EQ(skipped, messages[0].size() - c.missed);
  ASSERT_EQ(rows.size() - row, messages.size() - 1);
  for (std::size_t i = 1; i < messages.size(); ++i, ++row) {
    char id[8];
    std::snprintf(id, sizeof id, "0x%04x", LoadU16(messages[i].data()));
    EXPECT_EQ(rows[row].count("tavelo.skipped"), 0u) << i;
    EXPECT_EQ(rows[row].at("tavelo.id"), id) << i;
    EXPECT_EQ(rows[row].at("tavelo.direction"), c.toTavelo ? "to Tavelo" : "from Tavelo") << i;
  }
}

const MidMessageCase kMidMessageCases[] = {
    {"ToTaveloInRecordText", true, 700, 1460},
    {"ToTaveloInRecordHeader", true, 2, 1460},
    {"ToTaveloSmallSegments", true, 460, 97},
    {"ToTaveloPieces3", true, 455, 3},
    {"FromTaveloInRecordText", false, 600, 1460},
    {"FromTaveloInRecordCount", false, 452, 1460},
    {"FromTaveloSmallSegments", false, 100, 97},
    {"FromTaveloPieces3", false, 800, 3},
};

INSTANTIATE_TEST_SUITE_P(MidMessage, DissectorMidMessageTest, ::testing::ValuesIn(kMidMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A record's text is its count of bytes, NULs included: shown whole, each NUL as \0.
TEST_F(DissectorTest, RecordTextRunsToItsCount) {
  struct TextCase {
    std::uint16_t id;
    std::string text;
    std::string shown;
  };
  const TextCase cases[] = {
      {C_MSG_ID_SIGNAL_ACTIVITY_RECORD, std::string("AB\0CD", 5), "AB\\0CD"},
      {C_MSG_ID_SIGNAL_ACTIVITY_RECORD, std::string("\0\0LEAD", 6), "\\0\\0LEAD"},
      {C_MSG_ID_SIGNAL_ACTIVITY_RECORD, std::string("TRAIL\0", 6), "TRAIL\\0"},
  };
  Bytes stream;
  for (const TextCase& c : cases) Append(stream, Record(c.id, "", "", c.text));
  {
    CCaptureWriter capture(CapturePath());
    CCaptureWriter::Flow flow{41000, kPeerPort};
    capture.Open(flow);
    capture.Send(flow, stream);
    ASSERT_TRUE(capture.Ok());
  }
  const auto rows = Decode();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].at("tavelo.record.count"), std::to_string(cases[i].text.size())) << i;
    EXPECT_EQ(rows[i].at("tavelo.record.text"), cases[i].shown) << i;
    EXPECT_EQ(rows[i].at("tavelo.record.text@bytes"), cases[i].text) << i;
  }
}

struct InvalidHeaderCase {
  const char* name;
  std::uint16_t length;  // below the header's size
  std::size_t segmentSize;
};

class DissectorInvalidHeaderTest : public DissectorTest, public ::testing::WithParamInterface<InvalidHeaderCase> {};

// A header whose length cannot be stepped over is flagged in the Info column and in its tree;
// the bytes behind it up to the next message are skipped, and what follows is decoded.
TEST_P(DissectorInvalidHeaderTest, FlagsTheHeaderAndGoesOn) {
  Bytes stream = Message(C_MSG_ID_SCENARIO_RUN_STATE_UPDATE, 4);
  Bytes invalid = Message(C_MSG_ID_SCENARIO_RUN_STATE_UPDATE, 4);
  StoreU16(invalid.data() + kMessageLengthOffset, GetParam().length);
  Append(stream, invalid);
  Append(stream, Bytes{'Z', 'Z', 'Z', 'Z', 'Z', 'Z'});
  Append(stream, BuildSessionTimeMessage());
  Append(stream, Message(C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE, 4));
  {
    CCaptureWriter capture(CapturePath());
    CCaptureWriter::Flow flow{41000, kPeerPort};
    capture.Open(flow);
    capture.SendInSegments(flow, stream, GetParam().segmentSize);
    ASSERT_TRUE(capture.Ok());
  }
  const auto rows = Decode();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].at("tavelo.id"), "0x6123");
  EXPECT_EQ(rows[1].at("tavelo.id"), "0x6123");
  EXPECT_EQ(rows[1].at("tavelo.length"), std::to_string(GetParam().length));
  EXPECT_EQ(rows[1].at("tavelo.skipped"), "6");
  EXPECT_EQ(rows[1].count("tavelo.name"), 0u);
  EXPECT_EQ(rows[2].at("tavelo.id"), "0x6301");
  EXPECT_EQ(rows[3].at("tavelo.id"), "0x6122");

  const std::string flag = "[invalid header: 6123, length " + std::to_string(GetParam().length) + "]";
  const auto info = DecodeInfo();
  EXPECT_EQ(std::count_if(info.begin(), info.end(),
                          [&flag](const std::string& line) { return line.find(flag) != std::string::npos; }),
            1)
      << ::testing::PrintToString(info);
}

const InvalidHeaderCase kInvalidHeaderCases[] = {
    {"LengthTwo", 2, 65000},
    {"LengthZero", 0, 65000},
    {"LengthTwoInPieces", 2, 3},
};

INSTANTIATE_TEST_SUITE_P(InvalidHeader, DissectorInvalidHeaderTest, ::testing::ValuesIn(kInvalidHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The soft keys of a PBX data response and update, the status message's flag, and a router's
// session time, which is not the proxy's heartbeat.
TEST_F(DissectorTest, DecodesSoftKeysStatusAndSessionTime) {
  Bytes fromTavelo = PbxResponse(C_MSG_ID_PBX_DATA_RESPONSE, "1234567", 3, {1, 2, -123});
  Append(fromTavelo, PbxResponse(C_MSG_ID_PBX_DATA_UPDATE, "12", -1, {7}));
  Bytes status = Message(C_MSG_ID_STATUS_MESSAGE, kStatusMessageSize);
  StoreU32(status.data() + kStatusValueOffset, 1);
  Append(fromTavelo, status);

  Bytes toTavelo = Message(C_MSG_ID_SESSION_TIME, kSessionTimeMessageSize);
  for (std::size_t i = kMessageHeaderSize; i < toTavelo.size(); ++i) toTavelo[i] = static_cast<std::uint8_t>(i);
  Append(toTavelo, BuildSessionTimeMessage());
  {
    CCaptureWriter capture(CapturePath());
    CCaptureWriter::Flow in{41001, kListenerPort};
    CCaptureWriter::Flow out{41000, kPeerPort};
    capture.Open(in);
    capture.Open(out);
    capture.SendInSegments(in, fromTavelo, 1460);
    capture.Send(out, toTavelo);
    ASSERT_TRUE(capture.Ok());
  }
  const auto rows = Decode();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].at("tavelo.pbx.sdn"), "123456");
  EXPECT_EQ(rows[0].at("tavelo.pbx.soft_key_count"), "3");
  EXPECT_EQ(rows[0].at("tavelo.pbx.soft_key"), "1");
  EXPECT_EQ(rows[0].at("tavelo.pbx.soft_key#1"), "2");
  EXPECT_EQ(rows[0].at("tavelo.pbx.soft_key#2"), "-123");
  EXPECT_EQ(rows[0].count("tavelo.pbx.soft_key#3"), 0u);
  EXPECT_EQ(rows[1].at("tavelo.id"), "0x8205");
  EXPECT_EQ(rows[1].at("tavelo.pbx.sdn"), "12");
  EXPECT_EQ(rows[1].at("tavelo.pbx.soft_key_count"), "-1");
  EXPECT_EQ(rows[1].count("tavelo.pbx.soft_key"), 0u);
  EXPECT_EQ(rows[2].at("tavelo.id"), "0x9102");
  EXPECT_EQ(rows[2].at("tavelo.response_flag"), "1");
  EXPECT_EQ(rows[3].at("tavelo.id"), "0x6301");
  EXPECT_EQ(rows[3].at("tavelo.heartbeat"), "0");
  EXPECT_EQ(rows[3].at("tavelo.session_time@bytes").substr(0, 3), std::string("\x04\x05\x06"));
  EXPECT_EQ(rows[4].at("tavelo.heartbeat"), "1");
}

// The statistics menu exists only in Wireshark's window; here a stand-in for the window's
// Lua functions opens it at once, and tshark's end of run draws it.
constexpr const char* kWindowStandIn = R"(gui_enabled = function() return true end
register_menu = function(name, open) open() end
retap_packets = function() end
TextWindow = {new = function(title)
  return {set = function(self, text) print("WINDOW " .. title) print(text) end, set_atclose = function() end}
end}
)";

TEST_F(DissectorTest, CountsMessagesPerIdEachWay) {
  Bytes fromTavelo = Message(C_MSG_ID_TAVELO_RESPONSE_MESSAGE, 8);
  Append(fromTavelo, Message(C_MSG_ID_TAVELO_RESPONSE_MESSAGE, 8));
  Append(fromTavelo, MapsRecord("EAM"));
  Bytes toTavelo = ToBytes(BuildTaveloRequestMessage("127.0.0.1"));
  for (int i = 0; i < 3; ++i) Append(toTavelo, BuildSessionTimeMessage());
  {
    CCaptureWriter capture(CapturePath());
    CCaptureWriter::Flow in{41001, kListenerPort};
    CCaptureWriter::Flow out{41000, kPeerPort};
    capture.Open(in);
    capture.Open(out);
    capture.SendInSegments(in, fromTavelo, 10);
    capture.SendInSegments(out, toTavelo, 1460);
    ASSERT_TRUE(capture.Ok());
  }
  const std::string script = (m_dir / "tavelo_in_window.lua").string();
  {
    std::ifstream dissector(TAVELO_DISSECTOR, std::ios::binary);
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    out << kWindowStandIn << std::string(std::istreambuf_iterator<char>(dissector), {});
    ASSERT_TRUE(out.flush());
  }
  const auto lines = Tshark({"-q"}, script);
  const auto window = std::find(lines.begin(), lines.end(), "WINDOW Tavelo messages per ID");
  ASSERT_NE(window, lines.end()) << ::testing::PrintToString(lines);
  const std::vector<std::string> table(window + 1, lines.end());
  const std::vector<std::string> expected = {
      "Direction    ID     Messages  Name",
      "from Tavelo  8308          1  C_MSG_ID_MAPS_TX_DATA",
      "from Tavelo  9104          2  C_MSG_ID_TAVELO_RESPONSE_MESSAGE",
      "to Tavelo    6301          3  C_MSG_ID_SESSION_TIME",
      "to Tavelo    9103          1  C_MSG_ID_TAVELO_REQUEST_MESSAGE",
  };
  EXPECT_EQ(table, expected);
}

}  // namespace
