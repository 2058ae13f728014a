/*
 * Turns a Windows path into a local one by text work alone, without looking at the file system.
 * SplitWindowsPath does the parsing and yields the drive or share folder and the rest separately;
 * MapWindowsPathBeneathRoot joins the two, and MapWindowsPath puts the root in front. A refusal
 * passes up through them as nullopt.
 */
#include "platform/files/path_mapping.h"

#include <utility>
#include <vector>

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Splits at separators, dropping empty components.
std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the last character so that the final component is stored too; the size test
  // comes first, so path[path.size()] is not read.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// "." and ".." as a host or share name would let the mapping step out of ROOT/shares.
bool IsDotName(std::string_view name) { return name == "." || name == ".." || name == "?"; }

}  // namespace

std::optional<std::string> MapWindowsPath(std::string_view windowsPath, std::string_view root) {
  if (root.empty()) return std::nullopt;
  std::optional<std::string> beneath = MapWindowsPathBeneathRoot(windowsPath);
  if (!beneath) return std::nullopt;
  std::string mapped(root);
  while (mapped.size() > 1 && mapped.back() == '/') mapped.pop_back();
  // Only a root of slashes alone still ends in one here: "/" stays "/", while "/srv//" was cut to
  // "/srv" and gets one back.
  if (mapped.back() != '/') mapped += '/';
  return mapped + *beneath;
}

std::optional<std::string> MapWindowsPathBeneathRoot(std::string_view windowsPath) {
  std::optional<MappedWindowsPath> split = SplitWindowsPath(windowsPath);
  if (!split) return std::nullopt;
  // Without this case "C:\" would give "c/" instead of "c".
  if (split->beneath.empty()) return std::move(split->rootFolder);
  return split->rootFolder + "/" + split->beneath;
}

std::optional<MappedWindowsPath> SplitWindowsPath(std::string_view windowsPath) {
  if (const std::size_t nul = windowsPath.find('\0'); nul != std::string_view::npos) {
    windowsPath = windowsPath.substr(0, nul);
  }

  MappedWindowsPath mapped;
  std::string_view rest;
  if (windowsPath.size() >= 2 && IsSeparator(windowsPath[0]) && IsSeparator(windowsPath[1])) {
    // UNC: the host and the share must be the two components right after the leading pair.
    const std::string_view unc = windowsPath.substr(2);
    // With no separator left, npos becomes the size, which the check below refuses: "\\host" names
    // no share.
    const std::size_t hostEnd = std::min(unc.find_first_of("\\/"), unc.size());
    const std::string_view host = unc.substr(0, hostEnd);
    if (host.empty() || IsDotName(host) || hostEnd == unc.size()) return std::nullopt;
    const std::string_view afterHost = unc.substr(hostEnd + 1);
    const std::size_t shareEnd = std::min(afterHost.find_first_of("\\/"), afterHost.size());
    const std::string_view share = afterHost.substr(0, shareEnd);
    if (share.empty() || IsDotName(share)) return std::nullopt;
    mapped.rootFolder.append("shares/").append(host).append("/").append(share);
    rest = afterHost.substr(shareEnd);
  } else if (windowsPath.size() >= 3 && IsDriveLetter(windowsPath[0]) && windowsPath[1] == ':' &&
             IsSeparator(windowsPath[2])) {
    mapped.rootFolder += static_cast<char>(windowsPath[0] | 0x20);  // ASCII letter to lower case
    // Keeps the leading separator, which Components drops.
    rest = windowsPath.substr(2);
  } else {
    return std::nullopt;
  }

  std::vector<std::string_view> kept;
  for (std::string_view part : Components(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      // With nothing kept, ".." is ignored: "C:\a\..\..\b" pushes and pops a, skips the second
      // "..", and leaves "b" beneath "c".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  for (std::string_view part : kept) {
    if (!mapped.beneath.empty()) mapped.beneath += '/';
    mapped.beneath.append(part);
  }
  return mapped;
}
