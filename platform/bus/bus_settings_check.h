// The bus settings that can never work, found before anything connects: a CORVALE_BUS_URL that
// is not a list of nats:// or tls:// servers, a credentials or TLS file that this user cannot
// open, a certificate without its key (or a key without its certificate), a numeric setting
// that is not a whole number in range. A well-formed URL of a bus that is merely away is no
// problem here: the client keeps trying it.
//
// The check reads the settings through a lookup (the environment, or a test's table) and
// opens the files it names to read (without blocking, so a FIFO cannot hold it up); it
// connects nowhere and keeps nothing open. Safe to call from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

// One setting that can never work. value is fit to print: a URL keeps no user, password or
// token, and control bytes show as \xNN, so the problem is always one line.
struct BusSettingProblem {
  std::string setting;  // "CORVALE_BUS_URL"
  std::string value;
  std::string text;  // what is wrong and what to do: "is not a bus URL (...): set it to ..."
};

// The raw text of a setting by its name; nullptr or "" when unset (the default applies).
using BusSettingLookup = std::function<const char*(const char* name)>;

// The first problem, in the order of the settings' table: CORVALE_BUS_URL, CORVALE_BUS_CREDS,
// CORVALE_BUS_TLS_CA, CORVALE_BUS_TLS_CERT with CORVALE_BUS_TLS_KEY, and the numeric settings
// (CORVALE_BUS_WRITE_DEADLINE_MS, CORVALE_BUS_PING_INTERVAL_MS, CORVALE_BUS_MAX_PINGS_OUT);
// nullopt when every setting can work.
std::optional<BusSettingProblem> CheckBusSettings(const BusSettingLookup& lookup);

// The same over the process's environment (std::getenv).
std::optional<BusSettingProblem> CheckBusSettingsFromEnvironment();

// "<setting>=<value> <text>", the line a program prints after its own "name: ".
std::string BusSettingProblemLine(const BusSettingProblem& problem);
