// The settings that the controller runs with. The shipped program takes them from the
// environment and IDInfo.ini; tests fill the structure with free ports and a temporary root.
// Where the bus is comes from BusOptionsFromEnvironment (platform/bus/bus_options.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/files/settings.h"
#include "wire/tavelo_ports.h"

inline constexpr const char* kListenerAddress = "127.0.0.1";
inline constexpr const char* kDefaultPeerHost = "localhost";
// A send to Tavelo that makes no progress for this long counts as a lost connection; the
// same value as the link's own default (kSendProgressTimeout), pinned by the controller.
inline constexpr std::chrono::milliseconds kPeerSendProgressTimeout{5000};

struct ProxySettings {
  std::string root = kDefaultRoot;          // CORVALE_ROOT: where Windows paths are mapped
  std::string peerHost = kDefaultPeerHost;  // [TaveloProxy] PeerHost of IDInfo.ini
  std::uint16_t peerPort = kPeerPort;
  std::uint16_t listenerPort = kListenerPort;
  std::string listenerAddress = kListenerAddress;
  std::chrono::milliseconds peerSendProgressTimeout = kPeerSendProgressTimeout;
};

// Defaults overlaid with CORVALE_ROOT and the PeerHost of the settings file (read through
// the path mapping under that root). An empty variable counts as unset.
ProxySettings SettingsFromEnvironment();
