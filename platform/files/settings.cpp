#include "platform/files/settings.h"

#include <cstdlib>

#include "platform/files/path_mapping.h"
#include "platform/files/profile.h"

namespace {

constexpr const char* kPeerSection = "TaveloProxy";
constexpr const char* kPeerHostKey = "PeerHost";

// An unset and an empty variable both leave the default in place.
void OverlayFromEnvironment(const char* name, std::string& value) {
  if (const char* text = std::getenv(name); text != nullptr && *text != '\0') value = text;
}

}  // namespace

std::string SettingsFileLocalPath(std::string_view root) {
  return MapWindowsPath(kSettingsFilePath, root).value_or(std::string());
}

ProxySettings SettingsFromEnvironment() {
  ProxySettings settings;
  OverlayFromEnvironment("CORVALE_ROOT", settings.root);
  OverlayFromEnvironment("CORVALE_BUS_URL", settings.busUrl);
  OverlayFromEnvironment("CORVALE_BUS_CREDS", settings.busCredsFile);
  settings.peerHost =
      GetPrivateProfileString(kSettingsFilePath, settings.root, kPeerSection, kPeerHostKey, kDefaultPeerHost);
  return settings;
}
