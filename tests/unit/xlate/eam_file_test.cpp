/*
 * Tests the way from a 0x8308 peer message that carries a text to a file on the station's share
 * and a 451-byte router message that names this file. The station name at offset 337 selects the
 * router ID, 0x8305 or 0x8307; with any other name nothing is written or submitted. Fake services
 * supply the root, the station address and the file number, and record status, error and submitted
 * events in order. Writing comes before announcing: if the file cannot be written, an error line
 * takes the place of the router message.
 */
#include "xlate/eam_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/xlate/fake_proxy_services.h"
#include "xlate/peer_message_handler.h"

namespace {

using namespace std::string_literals;

constexpr const char* kMapsLine = "Received C_MSG_ID_MAPS_TX_DATA (8308) from TAVELO ";
// Longer than kEamPath, 59 characters against 40, so its tail remains behind our terminator in the
// expected router message. That shows that nothing past the new path is cleared.
constexpr const char* kTaveloPath = "X:\\tavelo\\side\\path\\that\\is\\longer\\than\\ours\\by\\far\\eam.txt";
const std::string kEamPath = "\\\\127.0.0.1\\Corvale\\Runtime\\eam_msg0.txt";
// The place of kEamPath beneath the root: \\host\share becomes shares/host/share.
const std::string kEamLocal = "shares/127.0.0.1/Corvale/Runtime/eam_msg0.txt";

std::string CountLine(unsigned count) {
  // Shows the count that the message states, even when fewer characters arrived.
  return "  Number of Characters to write: " + std::to_string(count) + " ";
}

// A C_MSG_ID_MAPS_TX_DATA framed as Tavelo frames it (length 453 + count), cut to byteCount
// bytes when one is given.
Bytes MapsMessage(const std::string& station, std::uint16_t count, const std::string& text,
                  std::optional<std::size_t> byteCount = std::nullopt) {
  // The header's length follows the real text, while count is a separate argument, so a row can
  // state more characters than it brings.
  Bytes message = MakeMessage(0x8308, static_cast<std::uint16_t>(453 + text.size()), 453);
  // Bytes other than zero around the strings make a read or copy past a terminator visible.
  std::fill(message.begin() + 75, message.begin() + 451, 0xA5);  // Tavelo's bytes, all around
  std::memcpy(message.data() + 75, kTaveloPath, std::strlen(kTaveloPath) + 1);
  // The terminator is copied too; without it the name would run on into the 0xA5 bytes.
  std::memcpy(message.data() + 337, station.c_str(), station.size() + 1);
  message[451] = static_cast<std::uint8_t>(count);
  message[452] = static_cast<std::uint8_t>(count >> 8);
  message.insert(message.end(), text.begin(), text.end());
  // Cut last, so the header still states the full length although fewer bytes are delivered.
  if (byteCount) message.resize(*byteCount);
  return message;
}

// The router message that names the file: the fixed part with our path over Tavelo's.
Bytes EamRouterMessage(const Bytes& maps, std::uint16_t id, const std::string& path = kEamPath) {
  // Apart from the header and the path, the router message keeps the peer's bytes, station name
  // included.
  Bytes message(maps.begin(), maps.begin() + 451);
  message[0] = static_cast<std::uint8_t>(id);
  message[1] = static_cast<std::uint8_t>(id >> 8);
  // Length 0x01C3 is 451, the fixed part without the count and the text.
  message[2] = 0xC3;
  message[3] = 0x01;
  std::memcpy(message.data() + 75, path.c_str(), path.size() + 1);
  return message;
}

struct EamCase {
  const char* name;
  std::string station;
  std::uint16_t count;
  std::string text;                  // the text bytes the message holds
  std::optional<std::uint16_t> routerId;  // none: nothing reaches the router
  std::optional<std::string> fileOnDisk;  // none: the file is not there (or untouched)
  std::vector<ServiceEvent> extraLines;   // after the two lines of the message
};

const std::vector<EamCase>& EamCases() {
  // Station names must match whole and in the same case: "TSEC-12" and "milb05" select nothing. LF
  // is stored as CR LF but counts as one character, so the 12 characters of the two-line row
  // become 14 bytes on disk. A count beyond the text writes what is there and reports the cut,
  // even when that leaves an empty file.
  static const std::vector<EamCase> cases = {
      {"Tsec", "TSEC-1", 5, "HELLO", 0x8307, "HELLO"s, {}},
      {"Tsec2", "TSEC-2", 2, "hi", 0x8307, "hi"s, {}},
      {"Mil", "MILR17", 3, "abc", 0x8305, "abc"s, {}},
      {"MilB", "MILB05", 1, "z", 0x8305, "z"s, {}},
      {"CountZero", "MILB05", 0, "", std::nullopt, std::nullopt, {}},
      {"LowerCaseName", "milb05", 3, "abc", std::nullopt, std::nullopt, {}},
      {"Dama", "DAMA-1", 3, "abc", std::nullopt, std::nullopt, {}},
      {"Unlisted", "MMRT1", 3, "abc", std::nullopt, std::nullopt, {}},
      {"NameWithSuffix", "TSEC-12", 3, "abc", std::nullopt, std::nullopt, {}},
      {"NulBytesInText", "MILB07", 5, "a\0b\0c"s, 0x8305, "a\0b\0c"s, {}},
      {"LineEndsStoredAsCrLf", "TSEC-1", 12, "line1\nline2\n", 0x8307, "line1\r\nline2\r\n"s, {}},
      {"CountBeyondText", "MILB08", 10, "abc", 0x8305, "abc"s, {Error("EAM text cut to 3 of 10 characters")}},
      {"HostileCount", "TSEC-2", 65535, "", 0x8307, ""s, {Error("EAM text cut to 0 of 65535 characters")}},
  };
  return cases;
}

class EamFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The share's folder has to exist before a message arrives: the handler reports a missing
    // folder as an error and does not create it.
    std::filesystem::create_directories(Root() / "shares/127.0.0.1/Corvale/Runtime");
    services.root = Root().string();
  }
  std::filesystem::path Root() const { return m_temp.Path() / "root"; }

  CTempFolder m_temp;
  CFakePeerSide services;
};

TEST_F(EamFileTest, WritesTheTextAndNamesTheFileByStation) {
  for (const EamCase& c : EamCases()) {
    SCOPED_TRACE(c.name);
    // The rows share one root and one event list. Without this, a row that must write nothing
    // would find the file of the row before it.
    std::filesystem::remove(Root() / kEamLocal);
    services.events.clear();
    CPeerMessageHandler handler(services);
    const Bytes message = MapsMessage(c.station, c.count, c.text);

    handler.OnPeerMessage(0x8308, message.data(), message.size());

    std::vector<ServiceEvent> expected = {Status(kMapsLine), Status(CountLine(c.count))};
    expected.insert(expected.end(), c.extraLines.begin(), c.extraLines.end());
    if (c.routerId) expected.push_back(Submitted(EamRouterMessage(message, *c.routerId)));
    EXPECT_EQ(services.events, expected);
    if (c.fileOnDisk) {
      EXPECT_EQ(ReadRawFile(Root() / kEamLocal), *c.fileOnDisk);
    } else {
      EXPECT_FALSE(std::filesystem::exists(Root() / kEamLocal));
    }
  }
}

TEST_F(EamFileTest, CountZeroLeavesTheLastFileAlone) {
  // A handler that opened the file for writing before it looked at the count would empty it here.
  WriteRawFile(Root() / kEamLocal, "previous");
  CPeerMessageHandler handler(services);
  const Bytes message = MapsMessage("MILB05", 0, "");
  handler.OnPeerMessage(0x8308, message.data(), message.size());
  EXPECT_EQ(ReadRawFile(Root() / kEamLocal), "previous");
  EXPECT_EQ(services.events, (std::vector<ServiceEvent>{Status(kMapsLine), Status(CountLine(0))}));
}

TEST_F(EamFileTest, TwoInARowLeaveTheSecondText) {
  CPeerMessageHandler handler(services);
  // The first text has 11 characters and the second 6, both for the same file, so a file that was
  // not truncated would keep the end of the first text.
  const Bytes first = MapsMessage("MILR06", 11, "first text\n");
  const Bytes second = MapsMessage("TSEC-2", 6, "second");
  handler.OnPeerMessage(0x8308, first.data(), first.size());
  handler.OnPeerMessage(0x8308, second.data(), second.size());
  EXPECT_EQ(ReadRawFile(Root() / kEamLocal), "second");
  EXPECT_EQ(services.events,
            (std::vector<ServiceEvent>{Status(kMapsLine), Status(CountLine(11)),
                                       Submitted(EamRouterMessage(first, 0x8305)), Status(kMapsLine),
                                       Status(CountLine(6)), Submitted(EamRouterMessage(second, 0x8307))}));
}

struct FailureCase {
  const char* name;
  std::string station;
  std::string stationAddress;
  // The path as the error line shows it, with the address put in unchecked: an empty address
  // leaves three backslashes in a row.
  std::string windowsPath;
};

const FailureCase kFailureCases[] = {
    {"MilShareMissing", "MILR06", "10.9.9.9", "\\\\10.9.9.9\\Corvale\\Runtime\\eam_msg0.txt"},
    {"TsecShareMissing", "TSEC-2", "10.9.9.9", "\\\\10.9.9.9\\Corvale\\Runtime\\eam_msg0.txt"},
    {"NoStationAddress", "TSEC-1", "", "\\\\\\Corvale\\Runtime\\eam_msg0.txt"},
    {"AddressThatClimbs", "TSEC-1", "..", "\\\\..\\Corvale\\Runtime\\eam_msg0.txt"},
};

TEST_F(EamFileTest, AFileNotWrittenIsReportedAndNotAnnounced) {
  for (const FailureCase& c : kFailureCases) {
    SCOPED_TRACE(c.name);
    services.events.clear();
    services.stationAddress = c.stationAddress;
    CPeerMessageHandler handler(services);
    const Bytes message = MapsMessage(c.station, 3, "abc");
    handler.OnPeerMessage(0x8308, message.data(), message.size());
    EXPECT_EQ(services.events,
              (std::vector<ServiceEvent>{Status(kMapsLine), Status(CountLine(3)),
                                         Error("Failed to write EAM message file " + c.windowsPath)}));
  }
  // Nothing was created anywhere, inside the root or beside it.
  EXPECT_FALSE(std::filesystem::exists(Root() / "shares/10.9.9.9"));
  // The place that shares/../Corvale would lead to if the address ".." were taken as a step in the
  // path.
  EXPECT_FALSE(std::filesystem::exists(Root() / "Corvale"));
  EXPECT_FALSE(std::filesystem::exists(m_temp.Path() / "Corvale"));
}

TEST_F(EamFileTest, FileNumberAndAddressFormThePath) {
  services.stationAddress = "192.168.100.200";
  services.eamFileNumber = 3;
  // Needed because the fixture creates only the folders for 127.0.0.1.
  std::filesystem::create_directories(Root() / "shares/192.168.100.200/Corvale/Runtime");
  CPeerMessageHandler handler(services);
  const Bytes message = MapsMessage("TSEC-1", 2, "ok");
  handler.OnPeerMessage(0x8308, message.data(), message.size());
  EXPECT_EQ(ReadRawFile(Root() / "shares/192.168.100.200/Corvale/Runtime/eam_msg3.txt"), "ok");
  // Must hold before events[2] is read: two status lines, then the submitted message.
  ASSERT_EQ(services.events.size(), 3u);
  EXPECT_EQ(services.events[2],
            Submitted(EamRouterMessage(message, 0x8307, "\\\\192.168.100.200\\Corvale\\Runtime\\eam_msg3.txt")));
}

// Deliveries that end early: the zero bytes that never arrived must not complete a name or
// a count.
struct ShortCase {
  const char* name;
  std::size_t byteCount;
  unsigned countShown;
};

// "MILB05" takes up bytes 337 to 342. A cut at 343 delivers all of its letters but not the
// terminator, and the name must not count. A cut at 452 delivers the low byte of the count, 3, and
// the missing high byte reads as zero.
const ShortCase kShortCases[] = {
    {"EndsRightAfterTheName", 337 + 6, 0},
    {"EndsInTheName", 340, 0},
    {"EndsBeforeTheName", 200, 0},
    {"EndsInTheCount", 452, 3},
    {"HeaderOnly", 4, 0},
};

TEST_F(EamFileTest, ShortDeliveriesNameNoStation) {
  for (const ShortCase& c : kShortCases) {
    SCOPED_TRACE(c.name);
    services.events.clear();
    CPeerMessageHandler handler(services);
    const Bytes message = MapsMessage("MILB05", 3, "abc", c.byteCount);
    handler.OnPeerMessage(0x8308, message.data(), message.size());
    // True only for the cut at 452. In the other rows the name selects no station or the count is
    // zero, so just the two status lines may appear.
    if (c.byteCount > 451) {
      // The name arrived; one count byte did too, but no text: an empty file is announced.
      ASSERT_EQ(services.events.size(), 4u);
      EXPECT_EQ(services.events[2], Error("EAM text cut to 0 of 3 characters"));
    } else {
      EXPECT_EQ(services.events,
                (std::vector<ServiceEvent>{Status(kMapsLine), Status(CountLine(c.countShown))}));
    }
  }
}

// The share is written by other stations: whatever it holds, the file written lies beneath
// the root. Layouts are built under T (the temporary folder); the root is T/root, and
// T/outside.txt and T/outdir lie beside it.
struct ShareLayoutCase {
  const char* name;
  // Runs after the Runtime folder and the outside files exist, so a layout may replace any part of
  // them.
  std::function<void(const std::filesystem::path& root, const std::filesystem::path& temp)> build;
  std::optional<std::string> textLandsIn;  // beneath the root; none: refused and reported
};

const std::filesystem::path kRuntime = "shares/127.0.0.1/Corvale/Runtime";

const std::vector<ShareLayoutCase>& ShareLayoutCases() {
  namespace fs = std::filesystem;
  static const std::vector<ShareLayoutCase> cases = {
      {"PlainFolder", [](const fs::path&, const fs::path&) {}, kEamLocal},
      {"FileLinkToOutsideFile",
       [](const fs::path& root, const fs::path& temp) { fs::create_symlink(temp / "outside.txt", root / kEamLocal); },
       std::nullopt},
      {"FileRelativeLinkToOutsideFile",
       [](const fs::path& root, const fs::path&) {
         // Five steps up from Runtime pass Corvale, the address folder, shares and the root, and
         // end in T.
         fs::create_symlink("../../../../../outside.txt", root / kEamLocal);
       },
       std::nullopt},
      {"RuntimeLinkToOutsideFolder",
       [](const fs::path& root, const fs::path& temp) {
         // Works without remove_all because Runtime is still empty.
         fs::remove(root / kRuntime);
         fs::create_symlink(temp / "outdir", root / kRuntime);
       },
       std::nullopt},
      {"ShareLinkToOutsideFolder",
       [](const fs::path& root, const fs::path& temp) {
         fs::remove_all(root / "shares/127.0.0.1");
         // The same folders exist behind the link, so the refusal must come from the link itself
         // and not from a missing folder.
         fs::create_directories(temp / "outdir/Corvale/Runtime");
         // A relative link counts from the folder that holds it: two steps up from root/shares is
         // T.
         fs::create_symlink("../../outdir", root / "shares/127.0.0.1");
       },
       std::nullopt},
      {"LinkInsideTheShare",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root / "shares/127.0.0.1/Corvale/eam");
         // latest.txt does not exist yet, so the link points at nothing until the write creates
         // its target. The router is still given the usual path, not the link's target.
         fs::create_symlink("../eam/latest.txt", root / kEamLocal);
       },
       "shares/127.0.0.1/Corvale/eam/latest.txt"},
      // Beneath the root, but above the share: onto drive C, where the settings lie.
      {"LinkOntoDriveC",
       [](const fs::path& root, const fs::path&) {
         // Exists so that a followed link could really create its file; the refusal is then due to
         // leaving the share.
         fs::create_directories(root / "c/eam");
         fs::create_symlink("../../../../c/eam/latest.txt", root / kEamLocal);
       },
       std::nullopt},
      {"MissingFolder", [](const fs::path& root, const fs::path&) { fs::remove(root / kRuntime); }, std::nullopt},
      {"FolderInPlaceOfTheFile",
       [](const fs::path& root, const fs::path&) { fs::create_directory(root / kEamLocal); }, std::nullopt},
      {"FifoInPlaceOfTheFile",
       [](const fs::path& root, const fs::path&) { ASSERT_EQ(::mkfifo((root / kEamLocal).c_str(), 0600), 0); },
       std::nullopt},
  };
  return cases;
}

TEST(EamShareLayoutTest, WritesOnlyBeneathTheRoot) {
  for (const ShareLayoutCase& c : ShareLayoutCases()) {
    // Both router IDs are tried, each in a fresh temporary folder, because the layout and the
    // write change what lies there.
    for (const char* station : {"MILR06", "TSEC-2"}) {
      SCOPED_TRACE(std::string(c.name) + " " + station);
      CTempFolder temp;
      const std::filesystem::path root = temp.Path() / "root";
      std::filesystem::create_directories(root / kRuntime);
      WriteRawFile(temp.Path() / "outside.txt", "outside");
      std::filesystem::create_directories(temp.Path() / "outdir");
      c.build(root, temp.Path());
      CFakePeerSide services;
      services.root = root.string();
      CPeerMessageHandler handler(services);
      const Bytes message = MapsMessage(station, 5, "HELLO");

      handler.OnPeerMessage(0x8308, message.data(), message.size());

      std::vector<ServiceEvent> expected = {Status(kMapsLine), Status(CountLine(5))};
      if (c.textLandsIn) {
        // value() throws if the station selects no message, which would fail the test instead of
        // comparing against a made-up ID.
        expected.push_back(Submitted(EamRouterMessage(message, EamMessageIdForStation(station).value())));
        EXPECT_EQ(ReadRawFile(root / *c.textLandsIn), "HELLO");
      } else {
        expected.push_back(Error("Failed to write EAM message file " + kEamPath));
      }
      EXPECT_EQ(services.events, expected);
      // Checked for every layout, refused or not: an event list can look right while a link has
      // still led the write outside.
      EXPECT_EQ(ReadRawFile(temp.Path() / "outside.txt"), "outside");
      // Where the write would land through the linked Runtime folder; the next line is the same
      // for the linked share.
      EXPECT_FALSE(std::filesystem::exists(temp.Path() / "outdir/eam_msg0.txt"));
      EXPECT_FALSE(std::filesystem::exists(temp.Path() / "outdir/Corvale/Runtime/eam_msg0.txt"));
    }
  }
}

TEST(EamStationTest, StationNamesSelectTheirMessage) {
  EXPECT_EQ(EamMessageIdForStation("MILR12"), std::optional<std::uint16_t>(0x8305));
  EXPECT_EQ(EamMessageIdForStation("TSEC-1"), std::optional<std::uint16_t>(0x8307));
  // An unlisted or empty name is not an error; it just selects no message.
  EXPECT_EQ(EamMessageIdForStation("VTT2"), std::nullopt);
  EXPECT_EQ(EamMessageIdForStation(""), std::nullopt);
}

}  // namespace
