// What the program takes from its environment: the controller's settings (the root and the
// settings file's PeerHost) and where the bus is (the one reader of CORVALE_BUS_URL and
// CORVALE_BUS_CREDS, shared with the tools).
#include "ctrl/proxy_settings.h"

#include <gtest/gtest.h>

#include "platform/bus/bus_options.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// Gives every input a value that differs from the defaults, so a setting that is not picked up
// shows at once.
TEST(ProxySettingsTest, EnvironmentAndSettingsFileOverlayTheDefaults) {
  CTempDir dir;
  // This is where C:\Corvale\DataFiles\IDInfo.ini lies beneath the root. TaveloProxy appears both
  // as a key in [PROCESS] and as a section, and PeerHost has to come from the section.
  dir.WriteFile("c/Corvale/DataFiles/IDInfo.ini", "[PROCESS]\r\nTaveloProxy=42\r\n[TaveloProxy]\r\nPeerHost=tavelo7\r\n");
  CScopedEnv root("CORVALE_ROOT", dir.Path().c_str());
  // A list of two servers comes back as one string, unsplit.
  CScopedEnv url("CORVALE_BUS_URL", "nats://127.0.0.1:1,nats://127.0.0.1:2");
  CScopedEnv creds("CORVALE_BUS_CREDS", "/etc/corvale/bus.creds");
  CScopedEnv ca("CORVALE_BUS_TLS_CA", "/etc/corvale/ca.pem");
  CScopedEnv cert("CORVALE_BUS_TLS_CERT", "/etc/corvale/station.pem");
  CScopedEnv key("CORVALE_BUS_TLS_KEY", "/etc/corvale/station.key");

  const ProxySettings settings = SettingsFromEnvironment();
  EXPECT_EQ(settings.root, dir.Path());
  EXPECT_EQ(settings.peerHost, "tavelo7");
  // Neither the variables nor the file above set a port, so both ports keep their constants.
  EXPECT_EQ(settings.peerPort, kPeerPort);
  EXPECT_EQ(settings.listenerPort, kListenerPort);
  const BusOptions bus = BusOptionsFromEnvironment();
  EXPECT_EQ(bus.url, "nats://127.0.0.1:1,nats://127.0.0.1:2");
  EXPECT_EQ(bus.credsFile, "/etc/corvale/bus.creds");
  EXPECT_EQ(bus.tlsCaFile, "/etc/corvale/ca.pem");
  EXPECT_EQ(bus.tlsCertFile, "/etc/corvale/station.pem");
  EXPECT_EQ(bus.tlsKeyFile, "/etc/corvale/station.key");
}

TEST(ProxySettingsTest, EmptyVariablesAndMissingFileLeaveTheDefaults) {
  CTempDir dir;
  CScopedEnv root("CORVALE_ROOT", dir.Path().c_str());  // no settings file under it
  // Empty and null values are mixed on purpose: both must lead to the default, which is
  // kDefaultBusUrl for the address and an empty path for the files.
  CScopedEnv url("CORVALE_BUS_URL", "");
  CScopedEnv creds("CORVALE_BUS_CREDS", nullptr);
  CScopedEnv ca("CORVALE_BUS_TLS_CA", "");
  CScopedEnv cert("CORVALE_BUS_TLS_CERT", nullptr);

  const ProxySettings settings = SettingsFromEnvironment();
  EXPECT_EQ(settings.peerHost, kDefaultPeerHost);
  const BusOptions bus = BusOptionsFromEnvironment();
  EXPECT_EQ(bus.url, kDefaultBusUrl);
  EXPECT_EQ(bus.credsFile, "");
  EXPECT_EQ(bus.tlsCaFile, "");
  EXPECT_EQ(bus.tlsCertFile, "");

  // Takes the place of the folder set above, and as the later local it is destroyed first. Only
  // the root is compared, since the peer host would depend on whether the machine has a settings
  // file under the default root.
  CScopedEnv emptyRoot("CORVALE_ROOT", "");
  EXPECT_EQ(SettingsFromEnvironment().root, kDefaultRoot);
}

}  // namespace
