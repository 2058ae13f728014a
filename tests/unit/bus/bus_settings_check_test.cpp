#include "platform/bus/bus_settings_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// A folder with the files that the settings may name: {dir} in a case stands for it.
class SettingsFolder {
 public:
  SettingsFolder() {
    for (const char* name : {"bus.creds", "ca.pem", "station.pem", "station.key"}) m_dir.WriteFile(name, "PEM\n");
    std::filesystem::create_directory(Path() + "/folder");
    ::mkfifo((Path() + "/fifo").c_str(), 0600);
  }
  const std::string& Path() const { return m_dir.Path(); }
  std::string Fill(std::string text) const {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, Path());
    return text;
  }

 private:
  CTempDir m_dir;
};

using Settings = std::vector<std::pair<std::string, std::string>>;

std::optional<BusSettingProblem> Check(const Settings& settings, const SettingsFolder& folder) {
  std::map<std::string, std::string> values;
  for (const auto& [name, value] : settings) values[name] = folder.Fill(value);
  return CheckBusSettings([&values](const char* name) -> const char* {
    const auto found = values.find(name);
    return found == values.end() ? nullptr : found->second.c_str();
  });
}

struct WorkingCase {
  const char* name;
  Settings settings;
};

const WorkingCase kWorkingCases[] = {
    {"NothingSet", {}},
    {"EmptyCountsAsUnset",
     {{"CORVALE_BUS_URL", ""}, {"CORVALE_BUS_CREDS", ""}, {"CORVALE_BUS_TLS_CERT", ""}, {"CORVALE_BUS_MAX_PINGS_OUT", ""}}},
    {"OneServer", {{"CORVALE_BUS_URL", "nats://127.0.0.1:4222"}}},
    {"ClusterWithBlanksAroundCommas",
     {{"CORVALE_BUS_URL", " nats://10.1.4.1:4222 , tls://bus.station-2.local:4443,,nats://[::1]:4222"}}},
    {"UserAndPasswordWithAnAt", {{"CORVALE_BUS_URL", "nats://user:p@ss@10.1.4.1:4222"}}},
    {"TokenOnly", {{"CORVALE_BUS_URL", "tls://token@bus:4443"}}},
    {"NoPortTakesTheClientsDefault", {{"CORVALE_BUS_URL", "nats://bus.local"}}},
    {"TrailingSlash", {{"CORVALE_BUS_URL", "nats://bus:4222/"}}},
    {"Ipv6WithZone", {{"CORVALE_BUS_URL", "nats://[fe80::1%eth0]:4222"}}},
    {"PortBounds", {{"CORVALE_BUS_URL", "nats://a:1,nats://b:65535"}}},
    {"EveryFileReadable",
     {{"CORVALE_BUS_URL", "tls://bus:4443"},
      {"CORVALE_BUS_CREDS", "{dir}/bus.creds"},
      {"CORVALE_BUS_TLS_CA", "{dir}/ca.pem"},
      {"CORVALE_BUS_TLS_CERT", "{dir}/station.pem"},
      {"CORVALE_BUS_TLS_KEY", "{dir}/station.key"}}},
    {"NumbersInRange",
     {{"CORVALE_BUS_WRITE_DEADLINE_MS", "1"},
      {"CORVALE_BUS_PING_INTERVAL_MS", "86400000"},
      {"CORVALE_BUS_MAX_PINGS_OUT", "03"}}},
};

TEST(BusSettingsCheckTest, SettingsThatCanWorkPass) {
  const SettingsFolder folder;
  for (const WorkingCase& c : kWorkingCases) {
    SCOPED_TRACE(c.name);
    const std::optional<BusSettingProblem> problem = Check(c.settings, folder);
    EXPECT_FALSE(problem) << BusSettingProblemLine(*problem);
  }
}

constexpr const char* kUrlShape =
    "; expected nats://HOST:PORT or tls://HOST:PORT, comma-separated): set it to the bus servers";

struct ProblemCase {
  const char* name;
  Settings settings;
  const char* setting;
  const char* value;  // as printed; {dir} filled in
  std::string text;   // the whole text, or its start when it ends in "..."
};

const ProblemCase kProblemCases[] = {
    {"NoScheme", {{"CORVALE_BUS_URL", "nats//host:4222"}}, "CORVALE_BUS_URL", "nats//host:4222",
     std::string("is not a bus URL (no nats:// or tls:// before the host") + kUrlShape},
    {"BareHostAndPort", {{"CORVALE_BUS_URL", "10.1.4.1:4222"}}, "CORVALE_BUS_URL", "10.1.4.1:4222",
     std::string("is not a bus URL (no nats:// or tls:// before the host") + kUrlShape},
    {"HttpScheme", {{"CORVALE_BUS_URL", "http://host:4222"}}, "CORVALE_BUS_URL", "http://host:4222",
     std::string("is not a bus URL (a scheme other than nats:// or tls://") + kUrlShape},
    {"UpperCaseScheme", {{"CORVALE_BUS_URL", "TLS://host:4443"}}, "CORVALE_BUS_URL", "TLS://host:4443",
     std::string("is not a bus URL (a scheme other than nats:// or tls://") + kUrlShape},
    {"PortAboveRange", {{"CORVALE_BUS_URL", "nats://host:99999"}}, "CORVALE_BUS_URL", "nats://host:99999",
     std::string("is not a bus URL (a port that is not 1 to 65535") + kUrlShape},
    {"PortZero", {{"CORVALE_BUS_URL", "nats://host:0"}}, "CORVALE_BUS_URL", "nats://host:0",
     std::string("is not a bus URL (a port that is not 1 to 65535") + kUrlShape},
    {"PortNotANumber", {{"CORVALE_BUS_URL", "nats://host:42x2"}}, "CORVALE_BUS_URL", "nats://host:42x2",
     std::string("is not a bus URL (a port that is not 1 to 65535") + kUrlShape},
    {"EmptyPort", {{"CORVALE_BUS_URL", "nats://host:"}}, "CORVALE_BUS_URL", "nats://host:",
     std::string("is not a bus URL (an empty port after the ':'") + kUrlShape},
    {"BlankInTheHost", {{"CORVALE_BUS_URL", "nats://ho st:4222"}}, "CORVALE_BUS_URL", "nats://ho st:4222",
     std::string("is not a bus URL (a blank inside a server's URL") + kUrlShape},
    {"ControlByteShownEscaped", {{"CORVALE_BUS_URL", "nats://ho\nst:4222"}}, "CORVALE_BUS_URL",
     "nats://ho\\x0Ast:4222", std::string("is not a bus URL (a control byte inside a server's URL") + kUrlShape},
    {"NoHost", {{"CORVALE_BUS_URL", "nats://:4222"}}, "CORVALE_BUS_URL", "nats://:4222",
     std::string("is not a bus URL (no host") + kUrlShape},
    {"MalformedHost", {{"CORVALE_BUS_URL", "nats://ho$t:4222"}}, "CORVALE_BUS_URL", "nats://ho$t:4222",
     std::string("is not a bus URL (a malformed host") + kUrlShape},
    {"Ipv6WithoutBrackets", {{"CORVALE_BUS_URL", "nats://::1:4222"}}, "CORVALE_BUS_URL", "nats://::1:4222",
     "is not a bus URL (a malformed host (an IPv6 address goes in brackets: [::1]:4222)..."},
    {"MalformedIpv6", {{"CORVALE_BUS_URL", "nats://[zz::1]:4222"}}, "CORVALE_BUS_URL", "nats://[zz::1]:4222",
     "is not a bus URL (a malformed host (an IPv6 address goes in brackets..."},
    {"Path", {{"CORVALE_BUS_URL", "nats://host:4222/corvale"}}, "CORVALE_BUS_URL", "nats://host:4222/corvale",
     std::string("is not a bus URL (a path after the host") + kUrlShape},
    {"SecondServerOfTheList", {{"CORVALE_BUS_URL", "nats://a:4222, nats//b:4222"}}, "CORVALE_BUS_URL",
     "nats://a:4222, nats//b:4222",
     std::string("is not a bus URL (server 2 of 2: no nats:// or tls:// before the host") + kUrlShape},
    {"OnlyCommas", {{"CORVALE_BUS_URL", " , "}}, "CORVALE_BUS_URL", " , ",
     std::string("is not a bus URL (no server") + kUrlShape},
    // A user part is never shown, however malformed the rest.
    {"PasswordWithoutScheme", {{"CORVALE_BUS_URL", "user:secret@host:4222"}}, "CORVALE_BUS_URL", "host:4222",
     "is not a bus URL (no nats:// or tls://..."},
    {"PasswordAfterABrokenScheme", {{"CORVALE_BUS_URL", "nats//user:secret@host:4222"}}, "CORVALE_BUS_URL",
     "nats//host:4222", "is not a bus URL (no nats:// or tls://..."},
    {"PasswordBeforeABadPort", {{"CORVALE_BUS_URL", "nats://user:secret@host:99999"}}, "CORVALE_BUS_URL",
     "nats://host:99999", "is not a bus URL (a port that is not 1 to 65535..."},
    {"PasswordWithASlash", {{"CORVALE_BUS_URL", "nats://user:sec/ret@host:4222"}}, "CORVALE_BUS_URL",
     "nats://host:4222", "is not a bus URL (a '/' before the '@' (a user or password cannot hold one)..."},
    {"PasswordWithAComma", {{"CORVALE_BUS_URL", "nats://user:sec,ret@host:4222"}}, "CORVALE_BUS_URL",
     "nats://host:4222", "is not a bus URL (server 1 of 2: a port that is not 1 to 65535..."},
    {"UrlBeforeTheFiles", {{"CORVALE_BUS_URL", "http://h:1"}, {"CORVALE_BUS_CREDS", "{dir}/none.creds"}},
     "CORVALE_BUS_URL", "http://h:1", "is not a bus URL (..."},

    {"MissingCreds", {{"CORVALE_BUS_CREDS", "{dir}/none.creds"}}, "CORVALE_BUS_CREDS", "{dir}/none.creds",
     "cannot be opened by user ..."},
    {"CaIsAFolder", {{"CORVALE_BUS_TLS_CA", "{dir}/folder"}}, "CORVALE_BUS_TLS_CA", "{dir}/folder",
     "is not a regular file (a folder): name the PEM file of the bus servers' CAs, readable by that user, or leave it "
     "unset"},
    {"CaIsAFifo", {{"CORVALE_BUS_TLS_CA", "{dir}/fifo"}}, "CORVALE_BUS_TLS_CA", "{dir}/fifo",
     "is not a regular file (a FIFO)..."},
    {"CertWithoutKey", {{"CORVALE_BUS_TLS_CERT", "{dir}/station.pem"}}, "CORVALE_BUS_TLS_CERT", "{dir}/station.pem",
     "is given without CORVALE_BUS_TLS_KEY: set CORVALE_BUS_TLS_KEY to its private key, or leave both unset"},
    {"KeyWithoutCert", {{"CORVALE_BUS_TLS_KEY", "{dir}/station.key"}}, "CORVALE_BUS_TLS_KEY", "{dir}/station.key",
     "is given without CORVALE_BUS_TLS_CERT: set CORVALE_BUS_TLS_CERT to the certificate chain of this key, or leave "
     "both unset"},
    {"MissingKey", {{"CORVALE_BUS_TLS_CERT", "{dir}/station.pem"}, {"CORVALE_BUS_TLS_KEY", "{dir}/none.key"}},
     "CORVALE_BUS_TLS_KEY", "{dir}/none.key", "cannot be opened by user ..."},
    {"MissingCert", {{"CORVALE_BUS_TLS_CERT", "{dir}/none.pem"}, {"CORVALE_BUS_TLS_KEY", "{dir}/station.key"}},
     "CORVALE_BUS_TLS_CERT", "{dir}/none.pem", "cannot be opened by user ..."},

    {"WriteDeadlineNotANumber", {{"CORVALE_BUS_WRITE_DEADLINE_MS", "1s"}}, "CORVALE_BUS_WRITE_DEADLINE_MS", "1s",
     "is not a whole number from 1 to 86400000: set it to one, or leave it unset for the default 1000"},
    {"PingIntervalZero", {{"CORVALE_BUS_PING_INTERVAL_MS", "0"}}, "CORVALE_BUS_PING_INTERVAL_MS", "0",
     "is not a whole number from 1 to 86400000: set it to one, or leave it unset for the default 2000"},
    {"MaxPingsOutNegative", {{"CORVALE_BUS_MAX_PINGS_OUT", "-3"}}, "CORVALE_BUS_MAX_PINGS_OUT", "-3",
     "is not a whole number from 1 to 86400000: set it to one, or leave it unset for the default 3"},
    {"MaxPingsOutAboveTheBound", {{"CORVALE_BUS_MAX_PINGS_OUT", "86400001"}}, "CORVALE_BUS_MAX_PINGS_OUT", "86400001",
     "is not a whole number from 1 to 86400000..."},
};

TEST(BusSettingsCheckTest, SettingsThatCanNeverWorkAreNamedWithWhatToDo) {
  const SettingsFolder folder;
  for (const ProblemCase& c : kProblemCases) {
    SCOPED_TRACE(c.name);
    const std::optional<BusSettingProblem> problem = Check(c.settings, folder);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->setting, c.setting);
    EXPECT_EQ(problem->value, folder.Fill(c.value));
    const bool prefix = c.text.size() > 3 && c.text.compare(c.text.size() - 3, 3, "...") == 0;
    if (prefix) {
      EXPECT_EQ(problem->text.substr(0, c.text.size() - 3), c.text.substr(0, c.text.size() - 3)) << problem->text;
    } else {
      EXPECT_EQ(problem->text, c.text);
    }
    const std::string line = BusSettingProblemLine(*problem);
    if (problem->setting == "CORVALE_BUS_URL") {
      for (const char* secret : {"secret", "sec", "ret", "user:"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
}

TEST(BusSettingsCheckTest, TheLineNamesTheSettingAndItsValue) {
  const SettingsFolder folder;
  const std::optional<BusSettingProblem> problem = Check({{"CORVALE_BUS_URL", "nats//host:4222"}}, folder);
  ASSERT_TRUE(problem);
  EXPECT_EQ(BusSettingProblemLine(*problem),
            "CORVALE_BUS_URL=nats//host:4222 is not a bus URL (no nats:// or tls:// before the host; expected "
            "nats://HOST:PORT or tls://HOST:PORT, comma-separated): set it to the bus servers");
}

// A file that exists but that this user may not read: checked by opening it, with this
// user's rights. Root reads every file, so as root the check runs in a child that has
// become nobody.
TEST(BusSettingsCheckTest, AFileThisUserCannotReadIsAProblem) {
  const SettingsFolder folder;
  const std::string key = folder.Path() + "/station.key";
  ASSERT_EQ(::chmod(key.c_str(), 0), 0);
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
  const Settings settings{{"CORVALE_BUS_TLS_CERT", "{dir}/station.pem"}, {"CORVALE_BUS_TLS_KEY", "{dir}/station.key"}};
  if (::geteuid() != 0) {
    const std::optional<BusSettingProblem> problem = Check(settings, folder);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->setting, "CORVALE_BUS_TLS_KEY");
    EXPECT_NE(problem->text.find("(Permission denied)"), std::string::npos) << problem->text;
    EXPECT_NE(problem->text.find("needs to read it (for the service: in /etc/corvale, mode 0640"), std::string::npos)
        << problem->text;
    return;
  }
  const std::string cert = folder.Path() + "/station.pem";
  ASSERT_EQ(::chmod(cert.c_str(), 0644), 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const std::optional<BusSettingProblem> problem = Check(settings, folder);
    const std::string line = problem ? BusSettingProblemLine(*problem) : "none";
    ::_exit(::write(pipeFds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 3);
  }
  ::close(pipeFds[1]);
  std::string line;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(line.rfind("CORVALE_BUS_TLS_KEY=" + key + " cannot be opened by user ", 0), 0u) << line;
  EXPECT_NE(line.find("(Permission denied): name the private key (PEM) of CORVALE_BUS_TLS_CERT"), std::string::npos)
      << line;
}

TEST(BusSettingsCheckTest, TheEnvironmentIsWhatIsChecked) {
  CScopedEnv url("CORVALE_BUS_URL", "nats://host:99999");
  const std::optional<BusSettingProblem> problem = CheckBusSettingsFromEnvironment();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->setting, "CORVALE_BUS_URL");
  CScopedEnv fixed("CORVALE_BUS_URL", "nats://host:4222");
  EXPECT_FALSE(CheckBusSettingsFromEnvironment());
}

}  // namespace
