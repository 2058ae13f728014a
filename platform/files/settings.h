// The station's root and its settings file: every Windows path of the station is mapped
// under the root (CORVALE_ROOT), the settings file (IDInfo.ini) among them.
#pragma once

#include <string>
#include <string_view>

inline constexpr const char* kDefaultRoot = "/var/lib/corvale";
inline constexpr const char* kSettingsFilePath = "C:\\Corvale\\DataFiles\\IDInfo.ini";

// CORVALE_ROOT, or kDefaultRoot when it is unset or empty.
std::string RootFromEnvironment();

// The local path of the settings file (kSettingsFilePath) under root; empty when root is.
std::string SettingsFileLocalPath(std::string_view root);
