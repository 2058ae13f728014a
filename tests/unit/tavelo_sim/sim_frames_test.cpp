/*
 * Pins the byte layout of the frames the simulator builds, and how names and text too long for
 * their fields are cut. Offsets are written out as numbers, so moving a checked field in a builder
 * makes a test fail.
 */
#include "tools/tavelo_sim/sim_frames.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelo_sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SimFramesTest, ResponseMessageBytes) {
  EXPECT_EQ(BuildResponseMessage(1), (Bytes{0x04, 0x91, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00}));
  // The value goes out low byte first, so the top bit lands in the last byte.
  EXPECT_EQ(BuildResponseMessage(0x80000000u),
            (Bytes{0x04, 0x91, 0x08, 0x00, 0x00, 0x00, 0x00, 0x80}));
}

TEST(SimFramesTest, TrainingInitiatedResponseIsSixBytes) {
  const Bytes f = BuildTrainingInitiatedResponse();
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0x01, 0x61, 0x06, 0x00}));
}

TEST(SimFramesTest, MapsTextLayout) {
  const Bytes f = BuildMapsText("TSEC-1", "HELLO");
  ASSERT_EQ(f.size(), 458u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0x08, 0x83, 0xCA, 0x01}));  // 458
  EXPECT_EQ(std::string(f.begin() + 337, f.begin() + 344), std::string("TSEC-1\0", 7));
  EXPECT_EQ(f[451], 5);
  EXPECT_EQ(f[452], 0);
  EXPECT_EQ(std::string(f.begin() + 453, f.end()), "HELLO");
  EXPECT_EQ(f[75], 0) << "the path field is the proxy's to fill";
}

TEST(SimFramesTest, MapsStationNameLeavesRoomForItsNul) {
  // The station field runs from 337 to 450, 114 bytes, so at most 113 characters fit before the
  // NUL.
  const Bytes f = BuildMapsText(std::string(200, 'S'), "X");
  EXPECT_EQ(f[450], 0) << "the station name ran into the count field";
  EXPECT_EQ(f[451], 1);
}

TEST(SimFramesTest, MapsTextIsCutToWhatTheLengthFieldCanFrame) {
  // The 16-bit length field tops out at 65,535, which leaves 65,535 - 453 = 65,082 bytes for text.
  const Bytes f = BuildMapsText("TSEC-1", std::string(70000, 'x'));
  EXPECT_EQ(f.size(), 0xFFFFu);
  EXPECT_EQ(f[2] | f[3] << 8, 0xFFFF);
  EXPECT_EQ(f[451] | f[452] << 8, 0xFFFF - 453);
}

TEST(SimFramesTest, PbxDataResponseLayout) {
  const Bytes f = BuildPbxDataResponse("551234", {1, 2, -123});
  ASSERT_EQ(f.size(), 4014u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0x03, 0x82, 0xAE, 0x0F}));
  EXPECT_EQ(std::string(f.begin() + 7, f.begin() + 14), std::string("551234\0", 7));
  // Byte 14 counts the values, which sit 18 bytes apart at 15, 33 and 51; -123 is stored as 256 -
  // 123 = 133, or 0x85.
  EXPECT_EQ(f[14], 3);
  EXPECT_EQ(f[15], 1);
  EXPECT_EQ(f[33], 2);
  EXPECT_EQ(f[51], 0x85);
}

TEST(SimFramesTest, PbxSdnOfSevenCharactersFillsTheField) {
  const Bytes f = BuildPbxDataResponse("12345678", {});
  // Seven characters fill bytes 7 to 13 without a NUL, so a reader must stop at the field's end.
  EXPECT_EQ(std::string(f.begin() + 7, f.begin() + 14), "1234567");
  EXPECT_EQ(f[14], 0);
}

}  // namespace
}  // namespace tavelo_sim
