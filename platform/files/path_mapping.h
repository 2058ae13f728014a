// Windows paths to local paths. The texts that travel between the stations (the EAM path in
// router messages, the settings file's name) stay Windows paths; only the file access is
// mapped, under one root folder (CORVALE_ROOT):
//   drive  X:\a\b            -> ROOT/x/a/b                (letter lower-cased)
//   UNC    \\host\share\a\b  -> ROOT/shares/host/share/a/b (where the stations' shares are mounted)
// A pure function of its arguments; safe from any thread. Creates no directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Both '\' and '/' separate; a NUL ends the path; "." and repeated separators collapse;
// ".." is clamped at the drive or share root, as Windows does, so the result never leaves
// ROOT/x or ROOT/shares/host/share. Case is kept but for the drive letter.
// nullopt for anything but a drive-absolute or UNC path (relative, "C:foo", "\foo",
// device paths "\\.\" and "\\?\", an empty or dot host or share), for an empty path and
// for an empty root.
std::optional<std::string> MapWindowsPath(std::string_view windowsPath, std::string_view root);

// The same mapping without the root: "x/a/b" or "shares/host/share/a/b". nullopt as above.
std::optional<std::string> MapWindowsPathBeneathRoot(std::string_view windowsPath);

// The mapping split where Windows puts the root of the path: each drive and each share is a
// root of its own, which the path's ".." never leaves and which opens must not leave either
// (CTextFile::OpenMapped). rootFolder is "x" or "shares/host/share", beneath ROOT; beneath
// is the rest, "a/b", with the same clamping as above, and empty for the root folder itself.
struct MappedWindowsPath {
  std::string rootFolder;
  std::string beneath;
};
std::optional<MappedWindowsPath> SplitWindowsPath(std::string_view windowsPath);
