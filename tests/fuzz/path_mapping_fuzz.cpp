// The path mapping and the opens beneath the root, with any path text. Input: the text, used
// both as a Windows path (mapped, then opened) and as a path beneath the root (opened with
// openat2 and with the O_NOFOLLOW walk) in the layout of fuzz_support.h.
// Properties: a mapped path lies inside the root or is refused (no "..", "." or empty
// component, no leading '/', the drive or share form); no open reaches the file outside the
// root or creates anything outside it; openat2 and the walk agree on what they open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/beneath_root.h"
#include "platform/files/path_mapping.h"
#include "platform/files/text_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void CheckMapped(std::string_view windowsPath, const std::string& root) {
  const std::optional<std::string> beneath = MapWindowsPathBeneathRoot(windowsPath);
  const std::optional<std::string> mapped = MapWindowsPath(windowsPath, root);
  if (beneath.has_value() != mapped.has_value()) FuzzFinding("the two mappings disagree");
  if (!beneath) return;
  if (*mapped != root + "/" + *beneath) FuzzFinding("the mapping is not the root and the path beneath it");
  const std::string& path = *beneath;
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) {
    FuzzFinding("a mapped path that is not relative text");
  }
  const bool drive = path.size() >= 1 && path[0] >= 'a' && path[0] <= 'z' && (path.size() == 1 || path[1] == '/');
  if (!drive && !path.starts_with("shares/")) FuzzFinding("a mapped path that is neither drive nor share");
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string_view part(path.data() + start, i - start);
      if (part.empty() || part == "." || part == "..") FuzzFinding("a mapped path with an empty or dot component");
      start = i + 1;
    }
  }
  // "shares/host/share" at least: host and share are never dot names.
  if (!drive && std::count(path.begin(), path.end(), '/') < 2) FuzzFinding("a share path without host or share");
}

struct Opened {
  int fd;
  int error;
};

Opened Open(int (*open)(const std::string&, std::string_view, int, mode_t), const std::string& root,
            std::string_view path) {
  errno = 0;
  const int fd = open(root, path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  return {fd, fd < 0 ? errno : 0};
}

bool SameFile(int a, int b) {
  struct stat first {}, second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CFuzzRoot& root = CFuzzRoot::Get();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckMapped(text, root.Root());

  if (CTextFile file = CTextFile::OpenMapped(text, root.Root(), CTextFile::Mode::kRead); file.IsOpen()) {
    char piece[64];
    while (file.Gets(piece, sizeof piece)) {
      if (std::string_view(piece).find(kOutsideMarker.substr(0, 8)) != std::string_view::npos) {
        FuzzFinding("a mapped path read the file outside the root");
      }
    }
  }

  // The raw text beneath the root; a NUL ends it for both, as it ends a C string.
  const std::string_view relative = text.substr(0, std::min(text.find('\0'), text.size()));
  const Opened byOpenat2 = Open(&OpenBeneathRoot, root.Root(), relative);
  const Opened byWalk = Open(&OpenBeneathRootByWalk, root.Root(), relative);
  for (const Opened& opened : {byOpenat2, byWalk}) {
    if (opened.fd >= 0 && root.IsOutsideFile(opened.fd)) FuzzFinding("an open beneath the root reached outside");
  }
  if ((byOpenat2.fd >= 0) != (byWalk.fd >= 0)) FuzzFinding("openat2 and the walk disagree on opening");
  if (byOpenat2.fd >= 0 && !SameFile(byOpenat2.fd, byWalk.fd)) FuzzFinding("openat2 and the walk opened different files");
  if (byOpenat2.fd >= 0) ::close(byOpenat2.fd);
  if (byWalk.fd >= 0) ::close(byWalk.fd);

  // Writing through a mapped path: nothing outside is created or emptied. Only names that
  // do not exist yet are tried, and removed again, so the layout stays as it was.
  const bool existed = CTextFile::OpenMapped(text, root.Root(), CTextFile::Mode::kRead).Error() != ENOENT;
  if (!existed) {
    if (CTextFile file = CTextFile::OpenMapped(text, root.Root(), CTextFile::Mode::kWriteTruncate); file.IsOpen()) {
      file.Close();
      if (const std::optional<std::string> local = MapWindowsPath(text, root.Root())) ::unlink(local->c_str());
    }
  }
  root.CheckOutsideUntouched();
  return 0;
}
