#include "platform/bus/bus_settings_check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/bus/bus_options.h"

namespace {

constexpr const char* kUrlShape = "expected nats://HOST:PORT or tls://HOST:PORT, comma-separated";

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Control bytes as \xNN, so that a value cannot break its line or forge another.
std::string Printable(std::string_view text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (IsControl(c)) {
      out += "\\x";
      out += kDigits[static_cast<unsigned char>(c) >> 4];
      out += kDigits[static_cast<unsigned char>(c) & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Where the text before a user part begins when no "://" is there: after a scheme-like
// prefix that ends in ':' and '/' characters ("nats//", "nats:/"), else at the start.
std::size_t LeadingSchemeEnd(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() && IsSchemeChar(value[i])) ++i;
  std::size_t end = i;
  bool slash = false;
  while (end < value.size() && (value[end] == ':' || value[end] == '/')) slash |= value[end++] == '/';
  return i > 0 && slash ? end : 0;
}

// A URL list that failed the check, with nothing that could be a user, password or token:
// for every '@', everything back to where a server's address begins goes. A malformed list
// may split a password at a comma or put a '/' in it, so the rule looks back to the last
// "://" rather than to a comma or a slash; it may hide more than the user part, never less.
std::string WithoutAnyUserPart(std::string_view value) {
  std::string out(value);
  for (std::size_t at; (at = out.rfind('@')) != std::string::npos;) {
    const std::size_t scheme = out.rfind("://", at);
    const std::size_t start = scheme != std::string::npos ? scheme + 3 : LeadingSchemeEnd(out);
    out.erase(start, at + 1 - start);
  }
  return out;
}

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

bool IsHostName(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.front() == '-' || host.find("..") != std::string_view::npos) {
    return false;
  }
  for (char c : host) {
    if (!IsHostNameChar(c)) return false;
  }
  return true;
}

bool IsIpv6Literal(std::string_view address) {
  address = address.substr(0, address.find('%'));  // a zone (fe80::1%eth0) is the system's
  if (address.empty() || address.size() >= INET6_ADDRSTRLEN) return false;
  in6_addr parsed{};
  return ::inet_pton(AF_INET6, std::string(address).c_str(), &parsed) == 1;
}

// What is wrong with one server of the list, in a few words; nullopt when it is well-formed.
// The words quote nothing of the server: a malformed list may have cut a password at a comma,
// so that a piece of it stands where a scheme or a port would. Without a port the client takes 4222, so none is
// needed; a lone "/" after the address is harmless, anything more is not an address.
std::optional<std::string> ServerFault(std::string_view server) {
  for (char c : server) {
    if (c == ' ' || c == '\t') return "a blank inside a server's URL";
    if (IsControl(c)) return "a control byte inside a server's URL";
  }
  const std::size_t separator = server.find("://");
  if (separator == std::string_view::npos) return "no nats:// or tls:// before the host";
  const std::string_view scheme = server.substr(0, separator);
  if (scheme != "nats" && scheme != "tls") {
    bool schemeLike = !scheme.empty();
    for (char c : scheme) schemeLike = schemeLike && IsSchemeChar(c);
    if (!schemeLike) return "no nats:// or tls:// before the host";
    return "a scheme other than nats:// or tls://";
  }
  std::string_view rest = server.substr(separator + 3);
  const std::size_t pathStart = rest.find('/');
  if (pathStart != std::string_view::npos) {
    const std::string_view path = rest.substr(pathStart);
    if (path.find('@') != std::string_view::npos) return "a '/' before the '@' (a user or password cannot hold one)";
    if (path != "/") return "a path after the host";
    rest = rest.substr(0, pathStart);
  }
  // As the client reads it: the user part ends at the last '@' (a password may hold one).
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest;
  std::optional<std::string_view> port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || !IsIpv6Literal(rest.substr(1, close - 1))) {
      return "a malformed host (an IPv6 address goes in brackets: [::1]:4222)";
    }
    host = rest.substr(0, close + 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return "a malformed host (an IPv6 address goes in brackets: [::1]:4222)";
      port = after.substr(1);
    }
  } else {
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
      if (rest.find(':', colon + 1) != std::string_view::npos) {
        return "a malformed host (an IPv6 address goes in brackets: [::1]:4222)";
      }
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
    if (host.empty()) return "no host";
    if (!IsHostName(host)) return "a malformed host";
  }
  if (port) {
    if (port->empty()) return "an empty port after the ':'";
    bool digits = port->size() <= 5;
    int value = 0;
    for (char c : *port) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) value = value * 10 + (c - '0');
    }
    if (!digits || value < 1 || value > 65535) return "a port that is not 1 to 65535";
  }
  return std::nullopt;
}

std::optional<BusSettingProblem> CheckUrl(std::string_view url) {
  const std::vector<std::string> servers = SplitServerList(url);
  const auto problem = [url](const std::string& why) {
    return BusSettingProblem{"CORVALE_BUS_URL", Printable(WithoutAnyUserPart(url)),
                             "is not a bus URL (" + why + "; " + kUrlShape + "): set it to the bus servers"};
  };
  if (servers.empty()) return problem("no server");
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (std::optional<std::string> fault = ServerFault(servers[i])) {
      // The ordinal, not the server's text: a malformed list may have cut a password in two.
      if (servers.size() > 1) *fault = "server " + std::to_string(i + 1) + " of " + std::to_string(servers.size()) + ": " + *fault;
      return problem(*fault);
    }
  }
  return std::nullopt;
}

std::string RunningUser() {
  const uid_t uid = ::geteuid();
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return "with ID " + std::to_string(uid);
}

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// Opened as the client will read it, by this process's user: access() would ask with the
// real user's rights and say nothing about a FIFO, which an open without O_NONBLOCK would
// wait on for ever.
std::optional<BusSettingProblem> CheckFile(const char* setting, const std::string& path, const char* todo) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    const std::string user = RunningUser();
    std::string text = "cannot be opened by user " + user + " (" + std::strerror(error) + "): " + todo;
    // The usual slip: a file put in place by root for a service that runs as its own user.
    if (error == EACCES) {
      text += "; user " + user + " needs to read it (for the service: in /etc/corvale, mode 0640, owner root, group " +
              user + ")";
    }
    return BusSettingProblem{setting, Printable(path), text};
  }
  struct stat status {};
  const bool statted = ::fstat(fd, &status) == 0;
  ::close(fd);
  if (statted && S_ISREG(status.st_mode)) return std::nullopt;
  return BusSettingProblem{setting, Printable(path),
                           std::string("is not a regular file (") + (statted ? FileKind(status.st_mode) : "unknown") +
                               "): " + todo};
}

std::string Lookup(const BusSettingLookup& lookup, const char* name) {
  const char* text = lookup(name);
  return text != nullptr ? text : "";
}

}  // namespace

std::optional<BusSettingProblem> CheckBusSettings(const BusSettingLookup& lookup) {
  if (const std::string url = Lookup(lookup, "CORVALE_BUS_URL"); !url.empty()) {
    if (auto problem = CheckUrl(url)) return problem;
  }
  const std::string creds = Lookup(lookup, "CORVALE_BUS_CREDS");
  const std::string ca = Lookup(lookup, "CORVALE_BUS_TLS_CA");
  const std::string cert = Lookup(lookup, "CORVALE_BUS_TLS_CERT");
  const std::string key = Lookup(lookup, "CORVALE_BUS_TLS_KEY");
  if (!creds.empty()) {
    if (auto problem = CheckFile("CORVALE_BUS_CREDS", creds,
                                 "name the bus's credentials file, readable by that user, or leave it unset")) {
      return problem;
    }
  }
  if (!ca.empty()) {
    if (auto problem = CheckFile("CORVALE_BUS_TLS_CA", ca,
                                 "name the PEM file of the bus servers' CAs, readable by that user, or leave it unset")) {
      return problem;
    }
  }
  if (!cert.empty() && key.empty()) {
    return BusSettingProblem{"CORVALE_BUS_TLS_CERT", Printable(cert),
                             "is given without CORVALE_BUS_TLS_KEY: set CORVALE_BUS_TLS_KEY to its private key, or "
                             "leave both unset"};
  }
  if (cert.empty() && !key.empty()) {
    return BusSettingProblem{"CORVALE_BUS_TLS_KEY", Printable(key),
                             "is given without CORVALE_BUS_TLS_CERT: set CORVALE_BUS_TLS_CERT to the certificate "
                             "chain of this key, or leave both unset"};
  }
  if (!cert.empty()) {
    if (auto problem = CheckFile("CORVALE_BUS_TLS_CERT", cert,
                                 "name this station's certificate chain (PEM), readable by that user, or leave it and "
                                 "CORVALE_BUS_TLS_KEY unset")) {
      return problem;
    }
    if (auto problem = CheckFile("CORVALE_BUS_TLS_KEY", key,
                                 "name the private key (PEM) of CORVALE_BUS_TLS_CERT, readable by that user, or leave "
                                 "it and CORVALE_BUS_TLS_CERT unset")) {
      return problem;
    }
  }
  const BusOptions defaults;
  const std::pair<const char*, std::int64_t> numbers[] = {
      {"CORVALE_BUS_WRITE_DEADLINE_MS", defaults.writeDeadline.count()},
      {"CORVALE_BUS_PING_INTERVAL_MS", defaults.pingInterval.count()},
      {"CORVALE_BUS_MAX_PINGS_OUT", defaults.maxPingsOut},
  };
  for (const auto& [name, fallback] : numbers) {
    const std::string text = Lookup(lookup, name);
    if (text.empty() || BusSettingNumber(text)) continue;
    return BusSettingProblem{name, Printable(text),
                             "is not a whole number from 1 to " + std::to_string(kLargestBusSetting) +
                                 ": set it to one, or leave it unset for the default " + std::to_string(fallback)};
  }
  return std::nullopt;
}

std::optional<BusSettingProblem> CheckBusSettingsFromEnvironment() {
  return CheckBusSettings([](const char* name) { return std::getenv(name); });
}

std::string BusSettingProblemLine(const BusSettingProblem& problem) {
  return problem.setting + "=" + problem.value + " " + problem.text;
}
