/*
 * Fills the settings from the environment and the settings file; the root comes first because the
 * file is looked up under it.
 */
#include "ctrl/proxy_settings.h"

#include "platform/files/profile.h"

namespace {

constexpr const char* kPeerSection = "TaveloProxy";
constexpr const char* kPeerHostKey = "PeerHost";

}  // namespace

ProxySettings SettingsFromEnvironment() {
  ProxySettings settings;
  settings.root = RootFromEnvironment();
  settings.peerHost =
      GetPrivateProfileString(kSettingsFilePath, settings.root, kPeerSection, kPeerHostKey, kDefaultPeerHost);
  return settings;
}
