// The sender read from a received message's header bytes against the client's own reading
// (natsMsgHeader_Get), on messages that a real server delivers: header blocks written byte
// for byte by a raw publisher, with odd spacing, case, missing and repeated keys, and blocks
// that only the client's parser may judge.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/bus/bus_wire.h"
#include "platform/bus/received_header.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"

namespace {

using test_support::NatsTestClient;

// A publisher that writes the protocol itself, so that a header block reaches the server
// exactly as written (the client would write its own form of any header it is given).
class RawPublisher {
 public:
  explicit RawPublisher(std::uint16_t port) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (m_fd < 0 || connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("raw publisher cannot connect");
    }
    ReadLine();  // INFO
    Write("CONNECT {\"verbose\":false,\"pedantic\":false,\"headers\":true,\"no_responders\":false}\r\n");
  }
  ~RawPublisher() {
    if (m_fd >= 0) close(m_fd);
  }
  RawPublisher(const RawPublisher&) = delete;
  RawPublisher& operator=(const RawPublisher&) = delete;

  // HPUB (or PUB without a block), then a PING whose PONG says the server has taken it.
  void Publish(const std::string& subject, const std::string& reply, const std::string& block,
               const std::string& payload) {
    const std::string target = reply.empty() ? subject : subject + " " + reply;
    if (block.empty()) {
      Write("PUB " + target + " " + std::to_string(payload.size()) + "\r\n" + payload + "\r\n");
    } else {
      Write("HPUB " + target + " " + std::to_string(block.size()) + " " +
            std::to_string(block.size() + payload.size()) + "\r\n" + block + payload + "\r\n");
    }
    Write("PING\r\n");
    const std::string answer = ReadLine();
    if (answer != "PONG\r\n") throw std::runtime_error("server answered: " + answer);
  }

 private:
  void Write(const std::string& bytes) {
    if (send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("raw publisher cannot write");
    }
  }
  std::string ReadLine() {
    std::string line;
    char c = 0;
    while (!line.ends_with("\r\n")) {
      if (recv(m_fd, &c, 1, 0) != 1) throw std::runtime_error("raw publisher: server closed");
      line.push_back(c);
    }
    return line;
  }

  int m_fd = -1;
};

struct HeaderCase {
  const char* name;
  std::string block;  // empty: a message without headers
  std::string reply;
  HeaderScan scan;             // what the scan of the received block says
  const char* scannedValue;    // for kFound
  std::uint32_t sender;        // what the relay reads, either way
};

const HeaderCase kHeaderCases[] = {
    {"AsTheRouterPublishes", "NATS/1.0\r\nCorvale-Sender: 42\r\nCorvale-Call: submit\r\n\r\n", "",
     HeaderScan::kFound, "42", 42},
    {"SenderLast", "NATS/1.0\r\nCorvale-Call: announce\r\nCorvale-Sender: 4294967295\r\n\r\n", "",
     HeaderScan::kFound, "4294967295", 4294967295u},
    {"NoSpaceAfterColon", "NATS/1.0\r\nCorvale-Sender:7\r\n\r\n", "", HeaderScan::kFound, "7", 7},
    {"SpacesAndTabsAround", "NATS/1.0\r\nCorvale-Sender: \t 8 \t\r\n\r\n", "", HeaderScan::kFound, "8", 8},
    {"OtherCaseIsAnotherKey", "NATS/1.0\r\ncorvale-sender: 9\r\n\r\n", "", HeaderScan::kMissing, "", 0},
    {"SpaceBeforeColonIsAnotherKey", "NATS/1.0\r\nCorvale-Sender : 9\r\n\r\n", "", HeaderScan::kMissing, "", 0},
    {"Missing", "NATS/1.0\r\nCorvale-Call: submit\r\n\r\n", "", HeaderScan::kMissing, "", 0},
    {"RepeatedFirstCounts", "NATS/1.0\r\nCorvale-Sender: 11\r\nCorvale-Sender: 12\r\n\r\n", "",
     HeaderScan::kFound, "11", 11},
    {"Unreadable", "NATS/1.0\r\nCorvale-Sender: 4x\r\n\r\n", "", HeaderScan::kFound, "4x", 0},
    {"ColonInValue", "NATS/1.0\r\nCorvale-Sender: 4:2\r\n\r\n", "", HeaderScan::kFound, "4:2", 0},
    {"LongerKeyIsAnotherKey", "NATS/1.0\r\nCorvale-Sender-X: 5\r\nCorvale-Sender: 6\r\n\r\n", "",
     HeaderScan::kFound, "6", 6},
    {"WithReplySubject", "NATS/1.0\r\nCorvale-Sender: 13\r\n\r\n", "reply.to.this", HeaderScan::kFound, "13", 13},
    {"FoldedLineIsTheClients", "NATS/1.0\r\nCorvale-Sender: 14\r\n 15\r\n\r\n", "", HeaderScan::kUnsure, "", 0},
    {"EmptyValueIsTheClients", "NATS/1.0\r\nCorvale-Sender:\r\nCorvale-Call: submit\r\n\r\n", "",
     HeaderScan::kUnsure, "", 0},
    {"StatusLineIsTheClients", "NATS/1.0 100 Idle\r\nCorvale-Sender: 16\r\n\r\n", "", HeaderScan::kUnsure, "", 16},
    {"LineWithoutColonIsTheClients", "NATS/1.0\r\nCorvale-Sender 17\r\nCorvale-Call: x\r\n\r\n", "",
     HeaderScan::kUnsure, "", 0},
};

class ReceivedHeaderTest : public test_support::NatsServerSuite, public ::testing::WithParamInterface<HeaderCase> {};

// The client's own reading, on a copy of its own.
std::uint32_t SenderAsTheClientReads(natsMsg* msg, natsStatus* status, std::string* value) {
  const char* text = nullptr;
  *status = natsMsgHeader_Get(msg, kSenderHeader, &text);
  if (*status != NATS_OK || text == nullptr) return 0;
  *value = text;
  return ParseDecimalU32(text).value_or(0);
}

TEST_P(ReceivedHeaderTest, ReadsAsTheClientReads) {
  const HeaderCase& c = GetParam();
  NatsTestClient receiver(Server().Url());
  NatsSubscriptionPtr scanned = receiver.SubscribeSync("corvale.router.6123");
  NatsSubscriptionPtr reference = receiver.SubscribeSync("corvale.router.6123");
  RawPublisher publisher(Server().Port());
  publisher.Publish("corvale.router.6123", c.reply, c.block, std::string("\x23\x61\x04\x00", 4));

  NatsMsgPtr msg = NatsTestClient::Next(scanned.get());
  NatsMsgPtr copy = NatsTestClient::Next(reference.get());
  ASSERT_NE(msg, nullptr);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(natsMsg_GetDataLength(msg.get()), 4);

  const std::optional<std::string_view> block = ReceivedHeaderBlock(msg.get());
  ASSERT_TRUE(block.has_value());  // the client keeps the bytes where they are looked for
  EXPECT_EQ(*block, c.block);
  const HeaderScanResult scan = ScanHeaderBlock(*block, kSenderHeader);
  EXPECT_EQ(scan.outcome, c.scan);

  natsStatus status = NATS_OK;
  std::string clientValue;
  const std::uint32_t clientSender = SenderAsTheClientReads(copy.get(), &status, &clientValue);
  if (scan.outcome == HeaderScan::kFound) {
    EXPECT_EQ(status, NATS_OK);
    EXPECT_EQ(scan.value, c.scannedValue);
    EXPECT_EQ(scan.value, clientValue);
  } else if (scan.outcome == HeaderScan::kMissing) {
    EXPECT_EQ(status, NATS_NOT_FOUND);
  }
  EXPECT_EQ(ReadSenderOfReceived(msg.get()), clientSender);
  EXPECT_EQ(clientSender, c.sender);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ReceivedHeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ReceivedWithoutHeadersTest : public test_support::NatsServerSuite {};

TEST_F(ReceivedWithoutHeadersTest, HasNoBlockAndNoSender) {
  for (const std::string reply : {"", "reply.to.this"}) {
    NatsTestClient receiver(Server().Url());
    NatsSubscriptionPtr subscription = receiver.SubscribeSync("corvale.router.6123");
    RawPublisher publisher(Server().Port());
    publisher.Publish("corvale.router.6123", reply, "", std::string("\x23\x61\x04\x00", 4));
    NatsMsgPtr msg = NatsTestClient::Next(subscription.get());
    ASSERT_NE(msg, nullptr);
    EXPECT_FALSE(ReceivedHeaderBlock(msg.get()).has_value());
    EXPECT_EQ(ReadSenderOfReceived(msg.get()), 0u);
  }
}

}  // namespace
