// A share that other stations write to, holding what they may leave there: symbolic links
// out of CORVALE_ROOT, a missing folder, a directory where a file belongs. Each refusal is
// reported in the words of its place, nothing outside the root is read or written, and the
// same places work again once they are sound.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/e2e/fault_support.h"
#include "tests/e2e/station_test.h"
#include "tools/tavelo_sim/sim_frames.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOutsideText = "OUTSIDE THE ROOT";

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct ShareCase {
  const char* name;
  // Makes the share hostile; given the root's folder for the file and a folder outside.
  std::function<void(const fs::path& folder, const fs::path& outside)> arrange;
};

class ShareFaultTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    char pattern[] = "/tmp/taveloproxy-outside-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_outside = pattern;
    std::ofstream(m_outside / "target.txt", std::ios::binary) << kOutsideText;
    fs::create_directories(m_outside / "folder");
    std::ofstream(m_outside / "folder/sa.txt", std::ios::binary) << kOutsideText;
  }
  void TearDown() override {
    StationTest::TearDown();
    std::error_code ignored;
    if (!m_outside.empty()) fs::remove_all(m_outside, ignored);
  }

  // Tavelo's side without a connection of its own to the listener (the simulator is given a
  // port where nobody listens): the test sends Tavelo's messages itself, when the share is ready.
  void StartStation() {
    ASSERT_NO_FATAL_FAILURE(StartErrorMonitor());
    const std::uint16_t nowhere = test_support::PickFreeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(StartSimulator({"# nothing to send"}, {"--proxy-port", std::to_string(nowhere)}));
    StartProxy();
    ASSERT_TRUE(Simulator().WaitFor("RX 9103 C_MSG_ID_TAVELO_REQUEST_MESSAGE"));
    ASSERT_TRUE(WaitUntil([] { return test_support::LoopbackPortAccepts(kProxyListenerPort); }));
  }

  // The outside folder holds exactly what SetUp put there, unchanged.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(FileText(m_outside / "target.txt"), kOutsideText);
    EXPECT_EQ(FileText(m_outside / "folder/sa.txt"), kOutsideText);
    std::size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(m_outside); it != fs::recursive_directory_iterator(); ++it) {
      ++entries;
    }
    EXPECT_EQ(entries, 3u) << "something was created outside the root";
  }

  fs::path m_outside;
};

// Each case leaves `file` (eam_msg0.txt or sa.txt, in `folder`) unusable.
std::vector<ShareCase> ShareCases(const char* fileName) {
  const std::string file = fileName;
  return {
      {"FileIsALinkOutside",
       [file](const fs::path& folder, const fs::path& outside) {
         fs::create_directories(folder);
         fs::create_symlink(outside / "target.txt", folder / file);
       }},
      {"FolderIsALinkOutside",
       [](const fs::path& folder, const fs::path& outside) {
         fs::create_directories(folder.parent_path());
         fs::create_directory_symlink(outside / "folder", folder);
       }},
      {"FolderMissing", [](const fs::path&, const fs::path&) {}},
      {"DirectoryInPlaceOfTheFile",
       [file](const fs::path& folder, const fs::path&) { fs::create_directories(folder / file); }},
  };
}

TEST_F(ShareFaultTest, TheEamFileIsWrittenOnlyInsideTheRootAndEachRefusalIsReported) {
  auto announcements = BusClient().SubscribeSync("corvale.router.8307");
  ASSERT_NO_FATAL_FAILURE(StartStation());
  const fs::path folder = EamFile().parent_path();
  const std::string windowsPath = "\\\\" + StationAddress() + "\\Corvale\\Runtime\\eam_msg0.txt";

  for (const ShareCase& c : ShareCases("eam_msg0.txt")) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    c.arrange(folder, m_outside);
    ListenerClient tavelo;
    ASSERT_TRUE(tavelo.Connected());
    ASSERT_TRUE(tavelo.Send(tavelo_sim::BuildMapsText("TSEC-1", "REFUSED TEXT")));
    EXPECT_TRUE(Proxy().WaitFor(PaneLine("error", "Failed to write EAM message file " + windowsPath)));
    EXPECT_TRUE(tavelo.FinishAndAwaitClose());
    ExpectOutsideUntouched();
  }

  // Sound again: written and announced, and the announcement is the first of all (TSEC-2's).
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    ListenerClient tavelo;
    ASSERT_TRUE(tavelo.Connected());
    ASSERT_TRUE(tavelo.Send(tavelo_sim::BuildMapsText("TSEC-2", "WRITTEN")));
    EXPECT_TRUE(tavelo.FinishAndAwaitClose());
  }
  auto first = test_support::NatsTestClient::Next(announcements.get(), 10000);
  ASSERT_TRUE(first);
  const auto payload = test_support::NatsTestClient::Payload(first.get());
  ASSERT_EQ(payload.size(), 451u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data()) + 337), "TSEC-2")
      << "a refused EAM file was announced";
  EXPECT_EQ(FileText(EamFile()), "WRITTEN");
}

TEST_F(ShareFaultTest, ATextFileForTaveloIsReadOnlyInsideTheRootAndEachRefusalIsReported) {
  ASSERT_NO_FATAL_FAILURE(StartStation());
  const fs::path folder = Root() / "c/Corvale/Runtime";

  for (const ShareCase& c : ShareCases("sa.txt")) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    c.arrange(folder, m_outside);
    SendRouterMessage(SignalActivityMessage("C:\\Corvale\\Runtime\\sa.txt"), 9);
    EXPECT_TRUE(Proxy().WaitFor(PaneLine("error", "Failed to open file!!!!!!!!!!!!!!")));
    // The record still goes, empty: none of the outside file's text reaches Tavelo.
    auto record = Simulator().WaitFor("RX 8309 ");
    ASSERT_TRUE(record);
    EXPECT_NE(record->find(" count=0 text=\"\""), std::string::npos) << *record;
    ExpectOutsideUntouched();
  }

  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "sa.txt", std::ios::binary) << "INSIDE";
  SendRouterMessage(SignalActivityMessage("C:\\Corvale\\Runtime\\sa.txt"), 9);
  auto record = Simulator().WaitFor("RX 8309 ");
  ASSERT_TRUE(record);
  EXPECT_NE(record->find(" count=6 text=\"INSIDE\""), std::string::npos) << *record;
}

}  // namespace
}  // namespace e2e
