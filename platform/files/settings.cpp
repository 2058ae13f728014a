#include "platform/files/settings.h"

#include <cstdlib>

#include "platform/files/path_mapping.h"

std::string RootFromEnvironment() {
  // An unset and an empty variable both leave the default in place.
  if (const char* text = std::getenv("CORVALE_ROOT"); text != nullptr && *text != '\0') return text;
  return kDefaultRoot;
}

std::string SettingsFileLocalPath(std::string_view root) {
  return MapWindowsPath(kSettingsFilePath, root).value_or(std::string());
}
