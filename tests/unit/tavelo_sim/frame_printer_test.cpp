/*
 * Checks the one-line descriptions of protocol frames and the escaping they rely on. Frames come
 * from the simulator's builders or are laid out by hand, then DescribeFrame turns each into an id,
 * a name, a length and details that depend on the id. Text carried in a frame must not be able to
 * break the line.
 */
#include "tools/tavelo_sim/frame_printer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/tavelo_sim/sim_frames.h"

namespace tavelo_sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct EscapeCase {
  const char* name;
  // A std::string, not a C string, because one row contains a NUL and needs its explicit length of
  // 4.
  std::string in;
  std::size_t max;
  const char* out;
};

const EscapeCase kEscapeCases[] = {
    {"Plain", "HELLO", 100, "HELLO"},
    {"LineEnds", "A\r\nB\tC", 100, "A\\r\\nB\\tC"},
    {"QuoteAndBackslash", "say \"C:\\x\"", 100, "say \\\"C:\\\\x\\\""},
    {"ControlAndHighBytes", std::string("\x01\x7F\xFF\0", 4), 100, "\\x01\\x7F\\xFF\\x00"},
    {"CutAtMax", "ABCDEFGH", 3, "ABC...(+5 bytes)"},
};

class EscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, KeepsTheTextOnOneLine) {
  EXPECT_EQ(EscapeText(GetParam().in, GetParam().max), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Texts, EscapeTest, testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DescribeFrameTest, RequestShowsTheStationAddress) {
  // The length covers the four header bytes, which leaves 16 for the address field starting at
  // offset 4.
  Bytes f = BuildFrame(0x9103, 20);
  std::memcpy(&f[4], "192.168.100.200", 15);
  EXPECT_EQ(DescribeFrame(f, 0),
            "9103 C_MSG_ID_TAVELO_REQUEST_MESSAGE len=20 station=\"192.168.100.200\"");
}

TEST(DescribeFrameTest, RequestAddressWithoutNulStaysInItsField) {
  Bytes f = BuildFrame(0x9103, 20);
  // Fills offsets 4 to 19 completely, so the printer has to stop at the end of the field instead
  // of searching for a terminator.
  std::memset(&f[4], '1', 16);
  EXPECT_EQ(DescribeFrame(f, 0),
            "9103 C_MSG_ID_TAVELO_REQUEST_MESSAGE len=20 station=\"1111111111111111\"");
}

TEST(DescribeFrameTest, HeartbeatShowsItsCount) {
  // The 7 is the second argument of DescribeFrame, not something read from the frame.
  EXPECT_EQ(DescribeFrame(BuildFrame(0x6301, 24), 7), "6301 C_MSG_ID_SESSION_TIME len=24 heartbeat=7");
}

TEST(DescribeFrameTest, RecordShowsPathCountAndText) {
  // The header is little-endian: 09 83 is id 0x8309 and C5 01 is length 453. The three text bytes
  // follow behind that length, and the count at offset 451 tells how many there are.
  Bytes f(453 + 3, 0);
  f[0] = 0x09; f[1] = 0x83; f[2] = 0xC5; f[3] = 0x01;
  std::memcpy(&f[75], "C:\\a.txt", 8);
  f[451] = 3;
  std::memcpy(&f[453], "A\nB", 3);
  const std::string line = DescribeFrame(f, 0);
  EXPECT_NE(line.find("8309 "), std::string::npos) << line;
  EXPECT_NE(line.find("len=453"), std::string::npos) << line;
  EXPECT_NE(line.find("path=\"C:\\\\a.txt\""), std::string::npos) << line;
  EXPECT_NE(line.find("count=3 text=\"A\\nB\""), std::string::npos) << line;
}

TEST(DescribeFrameTest, RecordTextCannotForgeALine) {
  Bytes f(453 + 2, 0);
  f[0] = 0x09; f[1] = 0x83; f[2] = 0xC5; f[3] = 0x01;
  f[451] = 2;
  f[453] = '\n';
  f[454] = '\r';
  // Both line-end characters are searched for, since either one left raw could start a false line
  // in the output.
  EXPECT_EQ(DescribeFrame(f, 0).find_first_of("\r\n"), std::string::npos);
}

TEST(DescribeFrameTest, OtherFramesShowTheirFirstBodyBytes) {
  Bytes f = BuildFrame(0x6123, 6);
  f[4] = 0xAB;
  EXPECT_EQ(DescribeFrame(f, 0), "6123 C_MSG_ID_SCENARIO_RUN_STATE_UPDATE len=6 body=AB 00");
}

TEST(DescribeFrameTest, UnknownIdIsNamedUnknown) {
  // A length of 4 is the header alone, so no body part is printed.
  EXPECT_EQ(DescribeFrame(BuildFrame(0x1234, 4), 0), "1234 unknown len=4");
}

TEST(DescribeFrameTest, PbxResponseShowsSdnAndKeys) {
  EXPECT_EQ(DescribeFrame(BuildPbxDataResponse("551234", {1, 2, -123}), 0),
            "8203 C_MSG_ID_PBX_DATA_RESPONSE len=4014 sdn=\"551234\" keys=3:1,2,-123");
}

}  // namespace
}  // namespace tavelo_sim
