/*
 * Tests the path from a router message that names a text file to the 0x8309 record that carries
 * the file's text. The handler takes the raw message, finds the Windows path at offset 75 beneath
 * services.root, and acts through fake services, whose list of status, error and sent events is
 * compared in order. A record has a four-byte header, the router's bytes 4 to 450, the text length
 * in two bytes, low byte first, and then the text. When the file cannot be read, an error line
 * comes first and the record still goes out, without text.
 */
#include "xlate/bulk_forwarding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/xlate/fake_proxy_services.h"
#include "xlate/router_message_handler.h"

namespace {

using namespace std::string_literals;

constexpr std::uint32_t kOtherSender = 7;
constexpr const char* kMilstarLine = "Message Handler Received - C_MSG_ID_SIGNAL_ACTIVITY_TX_MILSTAR - 8304";
constexpr const char* kTsecLine = "Message Handler Received - C_MSG_ID_SIGNAL_ACTIVITY_TX_TSEC - 8306";
constexpr const char* kOpenFailed = "Failed to open file!!!!!!!!!!!!!!";

// A text of exactly n bytes, lines of 100 with LF ends, as it reads back in text mode.
std::string LinesOf(std::size_t n) {
  std::string text(n, 'x');
  for (std::size_t i = 99; i < n; i += 100) text[i] = '\n';
  return text;
}

// A 0x8304 / 0x8306 router message with pathText at offset 75 (no terminator added when it
// reaches offset 450), of byteCount bytes.
Bytes SignalActivityMessage(std::uint16_t id, const std::string& pathText, std::size_t byteCount) {
  // Built at its full 451 bytes so that the path has room, and brought to byteCount only at the
  // end.
  Bytes message = MakeMessage(id, 451, 451);
  std::fill(message.begin() + 75, message.end(), 0);
  // Copies no terminator; the zeros filled in above serve as one. A path of 376 characters uses up
  // the whole area and leaves none.
  std::memcpy(message.data() + 75, pathText.data(), std::min<std::size_t>(pathText.size(), 451 - 75));
  // The cut can fall inside the path: 83 bytes keep eight path characters, 75 to 82, so
  // "C:\s.txtEXTRA" arrives as "C:\s.txt" and that file is read.
  message.resize(byteCount);
  return message;
}

struct BulkCase {
  const char* name;
  std::uint16_t id;
  // A drive path lies in a folder named by the lower-case drive letter, C:\Signal\x in c/Signal/x,
  // and \\host\share lies in shares/host/share. Other forms, such as a relative path, are refused.
  std::string windowsPath;
  std::optional<std::string> fileBytes;  // stored raw at fileLocal under the root; none: no file
  std::string fileLocal;                 // relative to the root
  std::size_t byteCount;                 // bytes of the router message delivered
  std::string expectedText;              // text behind the record
  // Error lines expected between the status line and the record; empty when the file is read
  // whole.
  std::vector<ServiceEvent> expectedLinesAfterStatus;
};

std::vector<BulkCase> BulkCases() {
  // The limit is the 49547 that the cut message below names; with the 453 bytes before it, a full
  // text makes a record of 50000 bytes. A text of exactly this size passes without an error line.
  const std::string full = LinesOf(kMaxBulkTextSize);
  const std::string tooLong = LinesOf(kMaxBulkTextSize + 150);
  // Files are read as text: CR LF becomes LF, and a CR alone stays. A NUL drops the rest of its
  // line, line end included, so "ab", NUL, "cd", LF, "ef", LF gives "abef" and LF.
  return {
      {"EmptyFile", 0x8304, "C:\\Signal\\empty.txt", ""s, "c/Signal/empty.txt", 451, "", {}},
      {"MissingFile", 0x8304, "C:\\Signal\\missing.txt", std::nullopt, "", 451, "", {Error(kOpenFailed)}},
      {"CrLfLineEnds", 0x8306, "C:\\Signal\\crlf.txt", "one\r\ntwo\r\nlone\rcr\r\n"s, "c/Signal/crlf.txt", 451,
       "one\ntwo\nlone\rcr\n", {}},
      {"NulEndsItsPiece", 0x8304, "C:\\Signal\\nul.txt", "ab\0cd\nef\n"s, "c/Signal/nul.txt", 451, "abef\n", {}},
      {"UncShare", 0x8306, "\\\\10.0.0.5\\Corvale\\act.txt", "share text\n"s, "shares/10.0.0.5/Corvale/act.txt", 451,
       "share text\n", {}},
      {"ExactlyFull", 0x8304, "C:\\Signal\\full.txt", full, "c/Signal/full.txt", 451, full, {}},
      {"TooLongIsCut", 0x8304, "C:\\Signal\\long.txt", tooLong, "c/Signal/long.txt", 451,
       tooLong.substr(0, kMaxBulkTextSize),
       {Error("Signal activity text cut to 49547 of " + std::to_string(tooLong.size()) + " bytes")}},
      // The file lies beside the root; ".." stops at the drive's root, so it is not reached.
      {"ClimbOutOfRoot", 0x8304, "C:\\..\\..\\outside.txt", std::nullopt, "", 451, "", {Error(kOpenFailed)}},
      {"RelativePathRefused", 0x8304, "Signal\\rel.txt", "x"s, "Signal/rel.txt", 451, "", {Error(kOpenFailed)}},
      {"EmptyPath", 0x8304, "", std::nullopt, "", 451, "", {Error(kOpenFailed)}},
      {"PathWithoutTerminator", 0x8304, std::string(451 - 75, 'A'), std::nullopt, "", 451, "", {Error(kOpenFailed)}},
      {"ShortDelivery", 0x8306, "C:\\s.txt", "short\n"s, "c/s.txt", 90, "short\n", {}},
      {"DeliveryEndsInThePath", 0x8306, "C:\\s.txtEXTRA", "short\n"s, "c/s.txt", 83, "short\n", {}},
  };
}

TEST(BulkForwardingTest, SignalActivityIsARecordWithTheFilesText) {
  for (const BulkCase& c : BulkCases()) {
    SCOPED_TRACE(c.name);
    CTempFolder temp;
    const std::filesystem::path root = temp.Path() / "root";
    std::filesystem::create_directories(root / "c");
    // Lies where climbing out of the root would lead. If its text turned up in a record, the
    // comparison of the events would fail.
    WriteRawFile(temp.Path() / "outside.txt", "secret\n");
    if (c.fileBytes) WriteRawFile(root / c.fileLocal, *c.fileBytes);

    CFakeRouterSide services;
    services.root = root.string();
    CRouterMessageHandler handler(services);
    const Bytes message = SignalActivityMessage(c.id, c.windowsPath, c.byteCount);
    handler.OnRouterMessage(message.data(), static_cast<std::uint32_t>(message.size()), c.id, kOtherSender, 0);

    // Starts as zeros because the part of the message that did not arrive must read as zero: of an
    // 83-byte delivery, bytes 4 to 82 are copied and 83 to 450 stay zero.
    Bytes expected(453, 0);
    std::copy(message.begin() + 4, message.begin() + std::min<std::size_t>(451, message.size()),
              expected.begin() + 4);
    // The record has its own ID, 0x8309, and length 0x01C5, which is 453. That length covers the
    // fixed part only and does not grow with the text.
    expected[0] = 0x09, expected[1] = 0x83, expected[2] = 0xC5, expected[3] = 0x01;
    // The real text size follows here, low byte first: 49547 is 0xC18B, so 0x8B comes before 0xC1.
    expected[451] = static_cast<std::uint8_t>(c.expectedText.size());
    expected[452] = static_cast<std::uint8_t>(c.expectedText.size() >> 8);
    expected.insert(expected.end(), c.expectedText.begin(), c.expectedText.end());

    // The order is part of the check: the status line, then the errors from reading, then the
    // record.
    std::vector<ServiceEvent> expectedEvents = {Status(c.id == 0x8304 ? kMilstarLine : kTsecLine)};
    expectedEvents.insert(expectedEvents.end(), c.expectedLinesAfterStatus.begin(),
                          c.expectedLinesAfterStatus.end());
    expectedEvents.push_back(Sent(expected));
    EXPECT_EQ(services.events, expectedEvents);
  }
}

TEST(BulkForwardingTest, DamaIsABareRecord) {
  CFakeRouterSide services;
  CRouterMessageHandler handler(services);
  const Bytes message(500, 0xEE);  // nothing of it is read
  handler.OnRouterMessage(message.data(), 500, 0x8126, kOtherSender, 0);

  // Any of the message's 0xEE bytes copied into the record would stand out against these zeros.
  Bytes expected(453, 0);
  // Behind the header come four fixed bytes that do not stem from the router message. The text
  // length at 451 stays zero, and no text follows.
  const std::uint8_t start[8] = {0x09, 0x83, 0xC5, 0x01, 0x10, 0x65, 0xBF, 0x01};
  std::copy(std::begin(start), std::end(start), expected.begin());
  EXPECT_EQ(services.events,
            (std::vector<ServiceEvent>{Status("Message Handler Received - C_MSG_ID_DAMA_DATA_RX_TO_MAPS - 8126"),
                                       Sent(expected)}));
}

// The share is written by other stations: whatever it holds, only files beneath the root are
// read. Layouts are built under T (the temporary folder); the root is T/root, and
// T/outside.txt and T/outdir/act.txt, both "secret\n", lie beside it.
struct ShareLayoutCase {
  const char* name;
  // Runs after the common folders and outside files exist, so a layout may remove or replace
  // c/Signal.
  std::function<void(const std::filesystem::path& root, const std::filesystem::path& temp)> build;
  std::optional<std::string> text;  // none: refused and reported
};

const std::vector<ShareLayoutCase>& ShareLayoutCases() {
  namespace fs = std::filesystem;
  // Static, because the function returns a reference to the list.
  static const std::vector<ShareLayoutCase> cases = {
      {"PlainFile", [](const fs::path& root, const fs::path&) { WriteRawFile(root / "c/Signal/act.txt", "inside\n"); },
       "inside\n"},
      {"FileLinkToOutsideFile",
       [](const fs::path& root, const fs::path& temp) {
         fs::create_symlink(temp / "outside.txt", root / "c/Signal/act.txt");
       },
       std::nullopt},
      {"FileRelativeLinkToOutsideFile",
       [](const fs::path& root, const fs::path&) { fs::create_symlink("../../../outside.txt", root / "c/Signal/act.txt"); },
       std::nullopt},
      {"FolderLinkToOutsideFolder",
       [](const fs::path& root, const fs::path& temp) {
         // The folder is still empty, so a plain remove is enough; the link needs its name to be
         // free.
         fs::remove(root / "c/Signal");
         fs::create_symlink(temp / "outdir", root / "c/Signal");
       },
       std::nullopt},
      {"LinkInsideTheDrive",
       [](const fs::path& root, const fs::path&) {
         WriteRawFile(root / "c/Other/act.txt", "on drive C\r\n");
         // Leads to root/c/Other/act.txt. A link that stays within its drive's folder is followed,
         // and the text is converted as usual.
         fs::create_symlink("../Other/act.txt", root / "c/Signal/act.txt");
       },
       "on drive C\n"},
      // Beneath the root, but above drive C: into a station's share.
      {"LinkIntoAShare",
       [](const fs::path& root, const fs::path&) {
         WriteRawFile(root / "shares/h/s/act.txt", "on the share\r\n");
         fs::create_symlink("../../shares/h/s/act.txt", root / "c/Signal/act.txt");
       },
       std::nullopt},
      {"MissingFolder", [](const fs::path& root, const fs::path&) { fs::remove(root / "c/Signal"); }, std::nullopt},
      {"FolderInPlaceOfTheFile",
       [](const fs::path& root, const fs::path&) { fs::create_directory(root / "c/Signal/act.txt"); }, std::nullopt},
      {"FifoInPlaceOfTheFile",
       [](const fs::path& root, const fs::path&) {
         // Opening a FIFO for plain reading waits for a writer, so a reader that did not guard
         // against it would hang here. A failed assertion leaves only this lambda; the row itself
         // would go on.
         ASSERT_EQ(::mkfifo((root / "c/Signal/act.txt").c_str(), 0600), 0);
       },
       std::nullopt},
  };
  return cases;
}

TEST(BulkForwardingTest, ReadsOnlyBeneathTheRoot) {
  for (const ShareLayoutCase& c : ShareLayoutCases()) {
    SCOPED_TRACE(c.name);
    CTempFolder temp;
    const std::filesystem::path root = temp.Path() / "root";
    std::filesystem::create_directories(root / "c/Signal");
    WriteRawFile(temp.Path() / "outside.txt", "secret\n");
    WriteRawFile(temp.Path() / "outdir/act.txt", "secret\n");
    c.build(root, temp.Path());
    CFakeRouterSide services;
    services.root = root.string();
    CRouterMessageHandler handler(services);
    const Bytes message = SignalActivityMessage(0x8306, "C:\\Signal\\act.txt", 451);

    handler.OnRouterMessage(message.data(), 451, 0x8306, kOtherSender, 0);

    // A refused file yields the same record as an empty one, so only the error line tells the two
    // apart.
    const std::string text = c.text.value_or("");
    // The message arrives with all of its 451 bytes, so the two length bytes can simply be
    // appended.
    Bytes expected(message.begin(), message.end());
    expected[0] = 0x09, expected[1] = 0x83, expected[2] = 0xC5, expected[3] = 0x01;
    expected.push_back(static_cast<std::uint8_t>(text.size()));
    // The high byte of the length; these texts are all shorter than 256 bytes.
    expected.push_back(0);
    expected.insert(expected.end(), text.begin(), text.end());
    std::vector<ServiceEvent> expectedEvents = {Status(kTsecLine)};
    if (!c.text) expectedEvents.push_back(Error(kOpenFailed));
    expectedEvents.push_back(Sent(expected));
    EXPECT_EQ(services.events, expectedEvents);
  }
}

TEST(BulkForwardingTest, ReadTextFileStopsAtCapacity) {
  CTempFolder temp;
  WriteRawFile(temp.Path() / "c" / "t.txt", "abcdef\r\nghij\n");
  CFakeRouterSide reporter;
  // Larger than the capacity of 5 passed below, so that a write beyond the capacity stays inside
  // the array and can be seen.
  std::uint8_t dest[8] = {};
  const std::size_t count = ReadTextFile("C:\\t.txt", temp.Path().string(), reporter, dest, 5);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), 5), "abcde");
  // The 13 counts the bytes on disk, 6 + 2 + 4 + 1, with the CR that the conversion would have
  // removed.
  EXPECT_EQ(reporter.events, std::vector<ServiceEvent>{Error("Signal activity text cut to 5 of 13 bytes")});
  EXPECT_EQ(dest[5], 0);  // nothing beyond the capacity
}

}  // namespace
