// The four header bytes and the two messages that the link builds itself, byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wire/address_messages.h"
#include "wire/message_header.h"
#include "wire/session_time_message.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct HeaderCase {
  const char* name;
  Bytes bytes;
  std::uint16_t id;
  std::uint16_t length;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// place of the struct's raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

// Both fields have their low byte first: 01 63 is ID 0x6301, and 18 00 is length 24.
const HeaderCase kHeaderCases[] = {
    {"SessionTime", {0x01, 0x63, 0x18, 0x00}, 0x6301, 24},
    {"TaveloRequest", {0x03, 0x91, 0x14, 0x00}, 0x9103, 20},
    {"LargestLength", {0x09, 0x83, 0xFF, 0xFF}, 0x8309, 65535},
    {"AllZero", {0x00, 0x00, 0x00, 0x00}, 0x0000, 0},
};

class MessageHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(MessageHeaderTest, ReadsAndWritesLittleEndian) {
  const HeaderCase& c = GetParam();
  // The reader is given no size, so the buffer must hold at least four bytes.
  const MessageHeader header = ReadMessageHeader(c.bytes.data());
  EXPECT_EQ(header.id, c.id);
  EXPECT_EQ(header.length, c.length);
  // Filled with 0xEE so that a byte the writer leaves out shows up, even in the row whose bytes
  // are all zero.
  Bytes written(4, 0xEE);
  WriteMessageHeader(written.data(), {c.id, c.length});
  EXPECT_EQ(written, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Headers, MessageHeaderTest, testing::ValuesIn(kHeaderCases),
                         [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

struct RequestCase {
  const char* name;
  std::string address;
  Bytes field;  // the 16 bytes at offset 4
};

void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

// The field holds at most 15 characters and a zero. "192.168.100.2001" has 16, so it loses its
// last one and gives the same bytes as the row before it.
const RequestCase kRequestCases[] = {
    {"Loopback", "127.0.0.1", {'1', '2', '7', '.', '0', '.', '0', '.', '1', 0, 0, 0, 0, 0, 0, 0}},
    {"FifteenCharacters", "192.168.100.200", {'1', '9', '2', '.', '1', '6', '8', '.', '1', '0', '0', '.', '2', '0', '0', 0}},
    {"LongerIsCutToKeepTheTerminator", "192.168.100.2001",
     {'1', '9', '2', '.', '1', '6', '8', '.', '1', '0', '0', '.', '2', '0', '0', 0}},
    {"Empty", "", Bytes(16, 0)},
};

class TaveloRequestMessageTest : public testing::TestWithParam<RequestCase> {};

TEST_P(TaveloRequestMessageTest, CarriesTheStationAddressZeroFilled) {
  const RequestCase& c = GetParam();
  // ID 0x9103 and length 0x14, which is 20: the four header bytes count along with the 16 of the
  // address.
  Bytes expected = {0x03, 0x91, 0x14, 0x00};
  expected.insert(expected.end(), c.field.begin(), c.field.end());
  const TaveloRequestMessage request = BuildTaveloRequestMessage(c.address);
  EXPECT_EQ(Bytes(request.begin(), request.end()), expected);

  // The session start's own request has the same layout under its own ID.
  expected[0] = 0x01;
  // Only the low byte of the ID differs, 0x01 for 0x9101; the length and the address field, cut
  // included, must be the same.
  const auto start = BuildStartSessionRequest(c.address);
  EXPECT_EQ(Bytes(start.begin(), start.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Addresses, TaveloRequestMessageTest, testing::ValuesIn(kRequestCases),
                         [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

}  // namespace
