// What the proxy tells on standard error beside its panes: the settings it runs with, and with
// a failure its cause (the settings file's path, the bus client's words and the server). The
// panes keep their fixed texts, and no credential is printed anywhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

constexpr const char* kPassword = "hunter2";

enum class Fault { kNoSettingsFile, kNoBus };

struct DiagnosticsCase {
  const char* name;
  Fault fault;
  const char* paneKind;
  const char* paneLine;
  // Expected on standard error in this order; {url} and {ini} stand for the bus server without
  // credentials and the settings file's local path.
  std::vector<std::string> stderrLines;
};

class DiagnosticsTest : public StationTest, public ::testing::WithParamInterface<DiagnosticsCase> {
 protected:
  std::string Fill(std::string text) const {
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{url}", BusUrl()},
          {"{ini}", (Root() / "c/Corvale/DataFiles/IDInfo.ini").string()}}) {
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    }
    return text;
  }
};

const DiagnosticsCase kCases[] = {
    {"MissingSettingsFile", Fault::kNoSettingsFile, "error",
     "Failed to get our process ID from IDHelper",
     {"; settings file {ini}; PeerHost localhost; bus {url}",
      "taveloproxy: no process ID: the settings file {ini} cannot be opened: No such file or directory"}},
    {"UnreachableBus", Fault::kNoBus, "error",
     "Failed to create an instance of the Message Router COM object",
     {"; bus {url}", "taveloproxy: cannot reach the bus at {url}: ",
      "taveloproxy: the Error Monitor member TaveloProxy was not created: Server execution failed (0x80080005)",
      "taveloproxy: the Message Router object was not created: Server execution failed (0x80080005)"}},
};

TEST_P(DiagnosticsTest, TheCauseIsOnStandardErrorAndThePaneKeepsItsText) {
  const DiagnosticsCase& c = GetParam();
  switch (c.fault) {
    case Fault::kNoSettingsFile: std::filesystem::remove(Root() / "c/Corvale/DataFiles/IDInfo.ini"); break;
    case Fault::kNoBus: Bus().Stop(); break;
  }
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  const std::string urlWithUser = "nats://operator:" + std::string(kPassword) + "@" + BusUrl().substr(7);
  StartProxy(urlWithUser);
  ASSERT_TRUE(Proxy().WaitFor(PaneLine(c.paneKind, c.paneLine))) << Proxy().Transcript();
  for (const std::string& line : c.stderrLines) {
    EXPECT_TRUE(Proxy().WaitForStderr(Fill(line))) << Fill(line) << "\n" << Proxy().Transcript();
  }
  Proxy().Signal(SIGTERM);
  EXPECT_EQ(Proxy().Wait(std::chrono::seconds(20)), 0);
  const std::string transcript = Proxy().Transcript();
  EXPECT_EQ(transcript.find(kPassword), std::string::npos) << transcript;
  // Standard output holds the pane lines alone: none of the causes.
  const std::string output = transcript.substr(0, transcript.find("--- taveloproxy standard error ---"));
  EXPECT_EQ(output.find("taveloproxy: "), std::string::npos) << transcript;
}

INSTANTIATE_TEST_SUITE_P(Cases, DiagnosticsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
