#include "platform/files/beneath_root.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinksFollowed = 40;
// openat2 gives EAGAIN when a rename or mount raced with a RESOLVE_BENEATH lookup.
constexpr int kMaxRaceRetries = 8;

// Set once openat2 has been found refused; from then on every open takes the walk.
std::atomic<bool> g_openat2Refused{false};

class CDescriptor {
 public:
  explicit CDescriptor(int fd = -1) : m_fd(fd) {}
  CDescriptor(CDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  CDescriptor& operator=(CDescriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  CDescriptor(const CDescriptor&) = delete;
  CDescriptor& operator=(const CDescriptor&) = delete;
  ~CDescriptor() { Reset(); }

  int Get() const { return m_fd; }
  int Release() { return std::exchange(m_fd, -1); }

 private:
  void Reset() {
    if (m_fd >= 0) {
      const int saved = errno;  // closing must not hide the failure being reported
      ::close(std::exchange(m_fd, -1));
      errno = saved;
    }
  }
  int m_fd;
};

int RetryOnInterrupt(auto call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

CDescriptor OpenRoot(const std::string& root) {
  if (root.empty()) {
    errno = ENOENT;
    return CDescriptor();
  }
  return CDescriptor(RetryOnInterrupt([&] { return ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
}

// Pushes the components of path so that the first one is taken next (the back). A trailing
// '/' becomes a trailing ".", so that the name before it must be a folder, as in open(2).
void PushComponents(std::string_view path, std::vector<std::string>& pending) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  if (!parts.empty() && path.back() == '/') parts.emplace_back(".");
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

// The target of the link that linkFd (O_PATH | O_NOFOLLOW) stands for.
bool ReadLinkTarget(int linkFd, std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlinkat(linkFd, "", buffer, sizeof buffer);
  if (length < 0) return false;
  if (static_cast<std::size_t>(length) == sizeof buffer) {
    errno = ENAMETOOLONG;
    return false;
  }
  target.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

int Walk(int rootFd, std::string_view relativePath, int flags, mode_t mode) {
  if (!relativePath.empty() && relativePath.front() == '/') {
    errno = EXDEV;
    return -1;
  }
  if (relativePath.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::vector<std::string> pending;
  PushComponents(relativePath, pending);
  if (pending.empty()) {
    errno = ENOENT;
    return -1;
  }
  // The folders entered beneath the root, the current one last; ".." above the root is refused.
  std::vector<CDescriptor> folders;
  const auto current = [&] { return folders.empty() ? rootFd : folders.back().Get(); };
  int linksFollowed = 0;

  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      if (folders.empty()) {
        errno = EXDEV;
        return -1;
      }
      folders.pop_back();
      continue;
    }
    const int folder = current();

    CDescriptor link;
    if (pending.empty()) {
      const int fd = RetryOnInterrupt(
          [&] { return ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode); });
      if (fd >= 0 || errno != ELOOP) return fd;
      // ELOOP under O_NOFOLLOW: the name is a link (or one was put in its place meanwhile).
      link = CDescriptor(RetryOnInterrupt(
          [&] { return ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
      struct stat info {};
      if (link.Get() < 0 || ::fstat(link.Get(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        errno = ELOOP;
        return -1;
      }
    } else {
      CDescriptor next(RetryOnInterrupt(
          [&] { return ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
      if (next.Get() < 0) return -1;
      struct stat info {};
      if (::fstat(next.Get(), &info) != 0) return -1;
      if (S_ISDIR(info.st_mode)) {
        folders.push_back(std::move(next));
        continue;
      }
      if (!S_ISLNK(info.st_mode)) {
        errno = ENOTDIR;
        return -1;
      }
      link = std::move(next);
    }

    if (++linksFollowed > kMaxLinksFollowed) {
      errno = ELOOP;
      return -1;
    }
    std::string target;
    if (!ReadLinkTarget(link.Get(), target)) return -1;
    if (target.empty()) {
      errno = ENOENT;
      return -1;
    }
    if (target.front() == '/') {
      errno = EXDEV;
      return -1;
    }
    PushComponents(target, pending);
  }
  // The path ended in "." or ".." (after links): the folder reached is what it names.
  return RetryOnInterrupt([&] { return ::openat(current(), ".", flags | O_CLOEXEC, mode); });
}

long Openat2Beneath(int folderFd, const char* path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 refuses a mode without O_CREAT or O_TMPFILE.
  how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, folderFd, path, &how, sizeof how);
    if (fd >= 0 || !(errno == EINTR || (errno == EAGAIN && attempt < kMaxRaceRetries))) return fd;
  }
}

// What openat2 gives where it cannot be used at all: ENOSYS from a kernel before it or from
// a seccomp filter, EPERM from a seccomp filter, EINVAL from a kernel that does not know a
// flag. A share may give EPERM or EINVAL for an open of its own, too.
bool MayBeRefusal(int error) { return error == ENOSYS || error == EPERM || error == EINVAL; }

// Whether openat2 is refused for every call, not just for the one that failed: the folder
// itself, as a path, is what any working openat2 opens.
bool ProbeFindsOpenat2Refused(int folderFd) {
  const long probe = Openat2Beneath(folderFd, ".", O_PATH, 0);
  if (probe >= 0) {
    ::close(static_cast<int>(probe));
    return false;
  }
  return MayBeRefusal(errno);
}

}  // namespace

bool IsOpenat2Refused() { return g_openat2Refused.load(std::memory_order_relaxed); }

int OpenBeneathFolderByWalk(int folderFd, std::string_view relativePath, int flags, mode_t mode) {
  return Walk(folderFd, relativePath, flags, mode);
}

int OpenBeneathFolder(int folderFd, std::string_view relativePath, int flags, mode_t mode) {
  if (IsOpenat2Refused()) return Walk(folderFd, relativePath, flags, mode);
  const std::string path(relativePath);
  const long fd = Openat2Beneath(folderFd, path.c_str(), flags, mode);
  if (fd >= 0) return static_cast<int>(fd);
  if (!MayBeRefusal(errno)) return -1;
  // The walk gives this open's answer either way, the share's own EPERM included; only a
  // refusal of openat2 as such sends the later opens there too.
  if (ProbeFindsOpenat2Refused(folderFd)) g_openat2Refused.store(true, std::memory_order_relaxed);
  return Walk(folderFd, relativePath, flags, mode);
}

int OpenBeneathRootByWalk(const std::string& root, std::string_view relativePath, int flags, mode_t mode) {
  const CDescriptor rootFd = OpenRoot(root);
  if (rootFd.Get() < 0) return -1;
  return Walk(rootFd.Get(), relativePath, flags, mode);
}

int OpenBeneathRoot(const std::string& root, std::string_view relativePath, int flags, mode_t mode) {
  const CDescriptor rootFd = OpenRoot(root);
  if (rootFd.Get() < 0) return -1;
  return OpenBeneathFolder(rootFd.Get(), relativePath, flags, mode);
}

int OpenInShare(const std::string& root, std::string_view shareFolder, std::string_view pathInShare, int flags,
                mode_t mode) {
  // With the trailing '/' every name of the share folder's path is a folder on the way, so a
  // link among them (one that stays beneath the root) is followed; as the last name under
  // O_PATH it would be opened as the link itself.
  const CDescriptor share(OpenBeneathRoot(root, std::string(shareFolder) + "/", O_PATH | O_DIRECTORY));
  if (share.Get() < 0) return -1;
  return OpenBeneathFolder(share.Get(), pathInShare.empty() ? std::string_view(".") : pathInShare, flags, mode);
}
