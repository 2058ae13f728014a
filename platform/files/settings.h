// The settings that the controller runs with. The shipped program takes them from the
// environment and IDInfo.ini; tests fill the structure with free ports and a temporary root.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::uint16_t kPeerPort = 3940;        // Tavelo's port, outbound
inline constexpr std::uint16_t kListenerPort = 23743;   // this station's inbound port
inline constexpr const char* kListenerAddress = "127.0.0.1";
inline constexpr const char* kDefaultRoot = "/var/lib/corvale";
inline constexpr const char* kDefaultBusUrl = "nats://127.0.0.1:4222";
inline constexpr const char* kDefaultPeerHost = "localhost";
// A send to Tavelo that makes no progress for this long counts as a lost connection; the
// same value as the link's own default (kSendProgressTimeout), pinned by the controller.
inline constexpr std::chrono::milliseconds kPeerSendProgressTimeout{5000};
inline constexpr const char* kSettingsFilePath = "C:\\Corvale\\DataFiles\\IDInfo.ini";

struct ProxySettings {
  std::string root = kDefaultRoot;        // CORVALE_ROOT: where Windows paths are mapped
  std::string busUrl = kDefaultBusUrl;    // CORVALE_BUS_URL: one URL or a comma-separated list
  std::string busCredsFile;               // CORVALE_BUS_CREDS: NATS credentials file, or empty
  std::string peerHost = kDefaultPeerHost;  // [TaveloProxy] PeerHost of IDInfo.ini
  std::uint16_t peerPort = kPeerPort;
  std::uint16_t listenerPort = kListenerPort;
  std::string listenerAddress = kListenerAddress;
  std::chrono::milliseconds peerSendProgressTimeout = kPeerSendProgressTimeout;
};

// Defaults overlaid with CORVALE_ROOT, CORVALE_BUS_URL, CORVALE_BUS_CREDS and the PeerHost
// of the settings file (read through the path mapping under that root). Empty variables
// count as unset.
ProxySettings SettingsFromEnvironment();

// The local path of the settings file (kSettingsFilePath) under root; empty when root is.
std::string SettingsFileLocalPath(std::string_view root);
