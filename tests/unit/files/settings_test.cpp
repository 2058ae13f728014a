#include "platform/files/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "temp_dir.h"

namespace {

// Sets or clears one environment variable for the test's duration.
class CScopedEnv {
 public:
  CScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~CScopedEnv() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(SettingsTest, SettingsFileLiesUnderTheRoot) {
  EXPECT_EQ(SettingsFileLocalPath("/srv/corvale"), "/srv/corvale/c/Corvale/DataFiles/IDInfo.ini");
  EXPECT_EQ(SettingsFileLocalPath(""), "");
}

TEST(SettingsTest, EnvironmentAndSettingsFileOverlayTheDefaults) {
  CTempDir dir;
  dir.WriteFile("c/Corvale/DataFiles/IDInfo.ini", "[PROCESS]\r\nTaveloProxy=42\r\n[TaveloProxy]\r\nPeerHost=tavelo7\r\n");
  CScopedEnv root("CORVALE_ROOT", dir.Path().c_str());
  CScopedEnv url("CORVALE_BUS_URL", "nats://127.0.0.1:1,nats://127.0.0.1:2");
  CScopedEnv creds("CORVALE_BUS_CREDS", "/etc/corvale/bus.creds");

  const ProxySettings settings = SettingsFromEnvironment();
  EXPECT_EQ(settings.root, dir.Path());
  EXPECT_EQ(settings.busUrl, "nats://127.0.0.1:1,nats://127.0.0.1:2");
  EXPECT_EQ(settings.busCredsFile, "/etc/corvale/bus.creds");
  EXPECT_EQ(settings.peerHost, "tavelo7");
  EXPECT_EQ(settings.peerPort, kPeerPort);
  EXPECT_EQ(settings.listenerPort, kListenerPort);
}

TEST(SettingsTest, EmptyVariablesAndMissingFileLeaveTheDefaults) {
  CTempDir dir;
  CScopedEnv root("CORVALE_ROOT", dir.Path().c_str());  // no settings file under it
  CScopedEnv url("CORVALE_BUS_URL", "");
  CScopedEnv creds("CORVALE_BUS_CREDS", nullptr);

  const ProxySettings settings = SettingsFromEnvironment();
  EXPECT_EQ(settings.busUrl, kDefaultBusUrl);
  EXPECT_EQ(settings.busCredsFile, "");
  EXPECT_EQ(settings.peerHost, kDefaultPeerHost);

  CScopedEnv emptyRoot("CORVALE_ROOT", "");
  EXPECT_EQ(SettingsFromEnvironment().root, kDefaultRoot);
}

}  // namespace
