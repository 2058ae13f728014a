// Tavelo's messages (played by the simulator from a script) and what reaches the bus.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One router message as a member sees it on the bus.
struct BusMessage {
  std::string subject;
  std::string call;
  std::string sender;
  Bytes payload;
  // Compares every field, so one EXPECT_EQ over two lists checks subject, call, sender, payload,
  // count and order together.
  bool operator==(const BusMessage&) const = default;
};

// GoogleTest prints through this operator when a comparison fails, which shows payloads as hex
// instead of raw object bytes.
std::ostream& operator<<(std::ostream& out, const BusMessage& m) {
  return out << m.subject << " call=" << m.call << " sender=" << m.sender << " [" << HexText(m.payload) << "]";
}

// Router messages until one on `lastSubject` (included); stops early at the deadline.
std::vector<BusMessage> ReceiveUntil(natsSubscription* subscription, const std::string& lastSubject) {
  std::vector<BusMessage> received;
  // Each message gets a wait of its own. If the stream falls quiet, the loop ends with what has
  // arrived, and the caller's comparison then shows which messages are absent.
  while (auto msg = test_support::NatsTestClient::Next(subscription, 10000)) {
    using test_support::NatsTestClient;
    // A header that is absent becomes an empty string, so such a message fails the comparison
    // instead of ending the test here.
    received.push_back({natsMsg_GetSubject(msg.get()), NatsTestClient::Header(msg.get(), "Corvale-Call").value_or(""),
                        NatsTestClient::Header(msg.get(), "Corvale-Sender").value_or(""),
                        NatsTestClient::Payload(msg.get())});
    // Tested after the push so that the closing message is part of the result. Whatever follows it
    // on the bus stays unread.
    if (received.back().subject == lastSubject) break;
  }
  return received;
}

// The sender is the configured process ID as decimal text, "42", not the operating-system ID that
// the announcement carries in its payload.
BusMessage FromProxy(const char* subject, Bytes payload, const char* call = "submit") {
  return {subject, call, std::to_string(kProxyProcessId), std::move(payload)};
}

// What every session begins with on the bus: the start announcement with the proxy's
// operating-system process ID, and the status message for Tavelo's response (flag 1).
std::vector<BusMessage> SessionOpening(pid_t proxyPid) {
  // The ID goes out low byte first: 4660 (0x1234) becomes 34 12 00 00. The header before it is
  // little-endian too, 0A 61 for 610A and 08 00 for the eight bytes in all.
  const auto pid = static_cast<std::uint32_t>(proxyPid);
  return {
      FromProxy("corvale.router.610A",
                {0x0A, 0x61, 0x08, 0x00, static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(pid >> 8),
                 static_cast<std::uint8_t>(pid >> 16), static_cast<std::uint8_t>(pid >> 24)},
                "announce"),
      FromProxy("corvale.router.9102", {0x02, 0x91, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00}),
  };
}

// The frame 52 81 04 00 becomes the line "100 52 81 04 00".
std::string ScriptLine(const Bytes& frame) { return "100 " + HexText(frame); }

// One row drives the whole check: frame goes into the script, paneKind and paneText name the line
// the proxy must show, and onBus is what the subscriber must receive.
struct PeerCase {
  const char* name;
  Bytes frame;
  std::optional<BusMessage> onBus;  // nullopt: nothing reaches the bus
  const char* paneKind;
  std::string paneText;
};

Bytes LongVlfStatus() {
  Bytes frame(280);
  // The product is cut to a byte, so byte 40 holds 280 - 256 = 24. Neighbouring bytes differ,
  // which makes a shifted or shortened payload visible. The header is written after this loop,
  // which would otherwise overwrite it.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
  frame[0] = 0x06;
  frame[1] = 0x68;
  frame[2] = 0x18;  // 280
  frame[3] = 0x01;
  return frame;
}

// The 6106 row must stay last because the test stops receiving at that subject. The two nullopt
// rows stand before it, so a message wrongly forwarded for them would land inside the compared
// list. ResponseOfZero is the row whose bus message differs from its frame: 9104 comes in and 9102
// goes out with flag 0.
std::vector<PeerCase> PeerCases() {
  const Bytes initiated = {0x01, 0x61, 0x06, 0x00, 0xAA, 0xBB};
  const Bytes vlf = LongVlfStatus();
  const Bytes complete = {0x06, 0x61, 0x05, 0x00, 0x07};
  return {
      {"ForwardedAsItIs", initiated, FromProxy("corvale.router.6101", initiated), "status",
       "Received C_MSG_ID_TRAINING_INITIATED_RESPONSE (6101) from TAVELO "},
      {"ForwardedWithALongLayout", vlf, FromProxy("corvale.router.6806", vlf), "status",
       "Received C_MSG_ID_MCS_VLF_RX_STATUS (6806) from TAVELO "},
      {"LoggedOnly", {0x52, 0x81, 0x04, 0x00}, std::nullopt, "status",
       "Received C_MSG_ID_STE_ISDN_DIGIT_COMPLETE (8152) from TAVELO "},
      {"NotKnownHere", {0x02, 0x61, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00}, std::nullopt, "error",
       "Unrecognizable Tavelo Message received: 6102"},
      {"ResponseOfZero", {0x04, 0x91, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00},
       FromProxy("corvale.router.9102", {0x02, 0x91, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00}), "status",
       "Received C_MSG_ID_TAVELO_RESPONSE_MESSAGE (9104) from TAVELO "},
      {"LastOfTheScript", complete, FromProxy("corvale.router.6106", complete), "status",
       "Received C_MSG_ID_STATION_INITIALIZATION_COMPLETE (6106) from TAVELO "},
  };
}

class TaveloToRouterTest : public StationTest {};

TEST_F(TaveloToRouterTest, EachMessageIsForwardedLoggedOrRefusedInStreamOrder) {
  const std::vector<PeerCase> cases = PeerCases();
  std::vector<std::string> script;
  for (const PeerCase& c : cases) script.push_back(ScriptLine(c.frame));
  // Subscribed before the proxy starts, since NATS does not replay earlier messages to a new
  // subscriber and the session opening would be lost.
  auto subscription = BusClient().SubscribeSync("corvale.router.>");
  // A fatal failure inside a helper only returns from that helper. This macro ends the test as
  // well, before Proxy() could dereference a program that never started.
  ASSERT_NO_FATAL_FAILURE(StartLink(script));

  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Proxy().WaitFor(PaneLine(c.paneKind, c.paneText))) << "the proxy did not report: " << c.paneText;
  }
  std::vector<BusMessage> expected = SessionOpening(Proxy().Pid());
  // Four of the six rows carry a bus message, so with the two of the opening the list holds six.
  for (const PeerCase& c : cases) {
    if (c.onBus) expected.push_back(*c.onBus);
  }
  EXPECT_EQ(ReceiveUntil(subscription.get(), "corvale.router.6106"), expected);
}

// The router message that tells the members where the EAM text lies: ID by station, the
// record as Tavelo sent it, the file's Windows path at offset 75.
Bytes EamAnnouncement(std::uint16_t id, const std::string& station, const std::string& path) {
  // The zero fill ends both texts and pads the rest. The path has room for 262 bytes (75 to 336)
  // and the station for 114 (337 to 450); the copies below do not check this, so callers must keep
  // within it.
  Bytes message(451, 0);
  message[0] = static_cast<std::uint8_t>(id);
  message[1] = static_cast<std::uint8_t>(id >> 8);
  message[2] = 0xC3;  // 451
  message[3] = 0x01;
  std::copy(path.begin(), path.end(), message.begin() + 75);
  std::copy(station.begin(), station.end(), message.begin() + 337);
  return message;
}

TEST_F(TaveloToRouterTest, EamTextGoesToTheSharedFileAndItsPlaceIsAnnouncedByStation) {
  auto subscription = BusClient().SubscribeSync("corvale.router.>");
  // The first text names a station that gets no announcement, yet it is still counted in the pane.
  // The doubled backslashes put a literal \n into the script line, and the closing 6106 frame
  // marks the end for ReceiveUntil.
  ASSERT_NO_FATAL_FAILURE(StartLink({
      "100 maps VTT1 NOT FOR THIS STATION",
      "100 maps MILB05 FIRST TEXT",
      "100 maps TSEC-2 EAM 0600Z\\nNET CHECK\\n",
      "100 06 61 05 00 07",
  }));

  // Both announcements carry this same path, because each text goes to the one shared file.
  const std::string eamPath = "\\\\" + StationAddress() + "\\Corvale\\Runtime\\eam_msg0.txt";
  std::vector<BusMessage> expected = SessionOpening(Proxy().Pid());
  expected.push_back(FromProxy("corvale.router.8305", EamAnnouncement(0x8305, "MILB05", eamPath)));
  expected.push_back(FromProxy("corvale.router.8307", EamAnnouncement(0x8307, "TSEC-2", eamPath)));
  expected.push_back(FromProxy("corvale.router.6106", {0x06, 0x61, 0x05, 0x00, 0x07}));
  EXPECT_EQ(ReceiveUntil(subscription.get(), "corvale.router.6106"), expected);

  // The counts follow the script's order. The last text is 9 + 1 + 9 + 1 = 20 characters, each
  // line end counting as one.
  const char* kCounts[] = {"  Number of Characters to write: 20 ", "  Number of Characters to write: 10 ",
                           "  Number of Characters to write: 20 "};
  for (const char* count : kCounts) {
    EXPECT_TRUE(Proxy().WaitFor(PaneLine("status", "Received C_MSG_ID_MAPS_TX_DATA (8308) from TAVELO ")));
    EXPECT_TRUE(Proxy().WaitFor(PaneLine("status", count))) << count;
  }

  // The last text replaced the one before, written for the other members' text-mode reads.
  std::ifstream file(EamFile(), std::ios::binary);
  ASSERT_TRUE(file) << EamFile();
  // Read in binary so that the carriage returns reach the comparison: the 20 characters counted
  // above are 22 bytes in the file.
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "EAM 0600Z\r\nNET CHECK\r\n");
}

}  // namespace
}  // namespace e2e
