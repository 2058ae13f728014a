// A share that other stations write to, holding what they may leave there: symbolic links
// out of CORVALE_ROOT or out of the share onto drive C and into other shares, a missing
// folder, a directory where a file belongs. Each refusal is reported in the words of its
// place, nothing outside the root is read or written, the settings file and the other
// shares stay as they were, and the same places work again once they are sound; also with
// openat2 refused by a seccomp filter, as under an older container runtime.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>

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

// Relative to the share's Runtime folder (or, for runtimeIsLink, to the share folder that
// holds it): every target stays beneath the root but not beneath the share.
struct ClimbCase {
  const char* name;
  bool runtimeIsLink;  // false: eam_msg0.txt is the link
  const char* target;
};

const ClimbCase kClimbCases[] = {
    {"FileLinkToTheSettingsFile", false, "../../../../c/Corvale/DataFiles/IDInfo.ini"},
    {"RuntimeLinkToTheSettingsFolder", true, "../../../c/Corvale/DataFiles"},
    {"FileLinkToAnotherShare", false, "../../../10.9.9.9/Corvale/Runtime/eam_msg0.txt"},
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
    if (HasFailure() && m_refusedProxy) std::cerr << "(the proxy with openat2 refused)\n" << m_refusedProxy->Transcript();
    // The proxy first, so that it sees neither its simulator nor its bus go.
    m_refusedProxy.reset();
    StationTest::TearDown();
    std::error_code ignored;
    if (!m_outside.empty()) fs::remove_all(m_outside, ignored);
  }

  // Tavelo's side without a connection of its own to the listener (the simulator is given a
  // port where nobody listens): the test sends Tavelo's messages itself, when the share is ready.
  // refuseOpenat2: the errno name (EPERM, ...) with which a seccomp filter refuses the
  // proxy's openat2 (refuse-openat2); none: the proxy as it is.
  void StartStation(const char* refuseOpenat2 = nullptr) {
    ASSERT_NO_FATAL_FAILURE(StartErrorMonitor());
    const std::uint16_t nowhere = test_support::PickFreeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(StartSimulator({"# nothing to send"}, {"--proxy-port", std::to_string(nowhere)}));
    if (refuseOpenat2 == nullptr) {
      StartProxy();
    } else {
      m_refusedProxy = std::make_unique<ProgramRun>(
          "refuse-openat2", std::vector<std::string>{refuseOpenat2, BuiltProgram("taveloproxy")},
          std::vector<std::string>{"CORVALE_ROOT=" + Root().string(), "CORVALE_BUS_URL=" + BusUrl(),
                                   "QT_QPA_PLATFORM=offscreen", "TSAN_OPTIONS=" + ProxyTsanOptions()});
    }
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

  ProgramRun& StationProxy() { return m_refusedProxy ? *m_refusedProxy : Proxy(); }

  // Links beneath the root that climb out of this station's share, onto drive C where the
  // settings file lies and into another station's share: each EAM text is refused and
  // reported, and neither the settings nor the other share change.
  void ExpectLinksOutOfTheShareRefused() {
    const fs::path runtime = EamFile().parent_path();
    const fs::path settingsFolder = Root() / "c/Corvale/DataFiles";
    const fs::path otherShareFile = Root() / "shares/10.9.9.9/Corvale/Runtime/eam_msg0.txt";
    fs::create_directories(otherShareFile.parent_path());
    std::ofstream(otherShareFile, std::ios::binary) << "OTHER STATION";
    const std::string settings = FileText(settingsFolder / "IDInfo.ini");
    ASSERT_NE(settings.find("TaveloProxy=42"), std::string::npos);
    const std::string windowsPath = "\\\\" + StationAddress() + "\\Corvale\\Runtime\\eam_msg0.txt";

    for (const ClimbCase& c : kClimbCases) {
      SCOPED_TRACE(c.name);
      fs::remove_all(runtime);
      fs::create_directories(runtime.parent_path());
      if (c.runtimeIsLink) {
        fs::create_directory_symlink(c.target, runtime);
      } else {
        fs::create_directory(runtime);
        fs::create_symlink(c.target, runtime / "eam_msg0.txt");
      }
      ListenerClient tavelo;
      ASSERT_TRUE(tavelo.Connected());
      ASSERT_TRUE(tavelo.Send(tavelo_sim::BuildMapsText("TSEC-1", "OVERWRITTEN")));
      EXPECT_TRUE(StationProxy().WaitFor(PaneLine("error", "Failed to write EAM message file " + windowsPath)));
      EXPECT_TRUE(tavelo.FinishAndAwaitClose());
      EXPECT_EQ(FileText(settingsFolder / "IDInfo.ini"), settings) << "the settings file was written";
      EXPECT_EQ(std::distance(fs::directory_iterator(settingsFolder), fs::directory_iterator()), 1)
          << "a file was created beside the settings file";
      EXPECT_EQ(FileText(otherShareFile), "OTHER STATION") << "another station's share was written";
    }
    fs::remove_all(runtime);
    fs::create_directories(runtime);
  }

  fs::path m_outside;
  std::unique_ptr<ProgramRun> m_refusedProxy;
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

TEST_F(ShareFaultTest, NoLinkInTheShareReachesTheSettingsFileOrAnotherShare) {
  ASSERT_NO_FATAL_FAILURE(StartStation());
  ASSERT_NO_FATAL_FAILURE(ExpectLinksOutOfTheShareRefused());
}

// The seccomp profile of an older container runtime refuses openat2 with EPERM: the opens go
// the walk's way, with the same confinement.
TEST_F(ShareFaultTest, WithOpenat2RefusedTheSettingsAreReadAndTheShareStaysARootOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(StartStation("EPERM"));
  EXPECT_TRUE(StationProxy().WaitFor(PaneLine("status", "Retrieved process ID from IDHelper: 42")));
  ASSERT_NO_FATAL_FAILURE(ExpectLinksOutOfTheShareRefused());
  {
    ListenerClient tavelo;
    ASSERT_TRUE(tavelo.Connected());
    ASSERT_TRUE(tavelo.Send(tavelo_sim::BuildMapsText("TSEC-2", "WRITTEN\n")));
    EXPECT_TRUE(tavelo.FinishAndAwaitClose());
  }
  EXPECT_EQ(FileText(EamFile()), "WRITTEN\r\n");
}

}  // namespace
}  // namespace e2e
