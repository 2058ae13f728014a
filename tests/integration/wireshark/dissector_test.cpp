// The generated Tavelo dissector, run by tshark over capture files written by the test: the
// message names of the whole catalogue, reassembly across segments, and the fields of the
// request, response, heartbeat and 0x8309 record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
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
#include "wire/session_time_message.h"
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

  // tshark's decoding of every Tavelo message of the capture, from its PDML output: one row
  // per message, each field's shown value by field name.
  std::vector<std::map<std::string, std::string>> Decode() {
    const std::vector<std::string> args = {"-n", "-r", CapturePath(), "-X",
                                           std::string("lua_script:") + TAVELO_DISSECTOR, "-Y", "tavelo", "-T", "pdml"};
    // Personal settings and plugins of whoever runs the test must not change the decoding.
    test_support::ChildProcess tshark(m_tshark, args, test_support::ChildProcess::Output::kCapture,
                                      {"WIRESHARK_CONFIG_DIR=" + m_dir.string(), "HOME=" + m_dir.string()});
    std::vector<std::map<std::string, std::string>> rows;
    bool inMessage = false;
    while (auto line = tshark.ReadStdoutLine(std::chrono::seconds(60))) {
      // A shown text that holds a line end spans lines: its quotes are open until it ends.
      while (std::count(line->begin(), line->end(), '"') % 2 == 1) {
        auto rest = tshark.ReadStdoutLine(std::chrono::seconds(60));
        if (!rest) break;
        *line += "\n" + *rest;
      }
      if (line->find("<proto name=\"tavelo\"") != std::string::npos) {
        rows.emplace_back();
        inMessage = true;
      } else if (inMessage && line->find("</proto>") != std::string::npos &&
                 line->find_first_not_of(' ') == line->find("</proto>") &&
                 line->find("</proto>") <= 4) {
        inMessage = false;
      } else if (inMessage) {
        auto name = Attribute(*line, "name");
        auto show = Attribute(*line, "show");
        if (!name || name->rfind("tavelo.", 0) != 0) continue;
        if (show) rows.back().emplace(*name, *show);
        // The field's own bytes, for texts whose shown form tshark escapes or breaks.
        if (auto hex = Attribute(*line, "value")) rows.back().emplace(*name + "@bytes", FromHex(*hex));
      }
    }
    std::string errors;
    while (auto line = tshark.ReadStderrLine(std::chrono::milliseconds(100))) {
      if (line->find("Running as user") == std::string::npos) errors += *line + "\n";
    }
    EXPECT_EQ(tshark.Wait(std::chrono::seconds(60)), 0) << errors;
    EXPECT_EQ(errors, "");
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
// or one byte at a time across the header.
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

}  // namespace
