#include "platform/files/beneath_root.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <vector>

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinksFollowed = 40;
// openat2 gives EAGAIN when a rename or mount raced with a RESOLVE_BENEATH lookup.
constexpr int kMaxRaceRetries = 8;

std::atomic<bool> g_noOpenat2{false};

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

int Walk(CDescriptor root, std::string_view relativePath, int flags, mode_t mode) {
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
  // folders.front() is the root; ".." never pops it.
  std::vector<CDescriptor> folders;
  folders.push_back(std::move(root));
  int linksFollowed = 0;

  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      if (folders.size() == 1) {
        errno = EXDEV;
        return -1;
      }
      folders.pop_back();
      continue;
    }
    const int folder = folders.back().Get();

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
  return RetryOnInterrupt([&] { return ::openat(folders.back().Get(), ".", flags | O_CLOEXEC, mode); });
}

}  // namespace

int OpenBeneathRootByWalk(const std::string& root, std::string_view relativePath, int flags, mode_t mode) {
  CDescriptor rootFd = OpenRoot(root);
  if (rootFd.Get() < 0) return -1;
  return Walk(std::move(rootFd), relativePath, flags, mode);
}

int OpenBeneathRoot(const std::string& root, std::string_view relativePath, int flags, mode_t mode) {
  if (g_noOpenat2.load(std::memory_order_relaxed)) return OpenBeneathRootByWalk(root, relativePath, flags, mode);
  CDescriptor rootFd = OpenRoot(root);
  if (rootFd.Get() < 0) return -1;

  const std::string path(relativePath);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 refuses a mode without O_CREAT or O_TMPFILE.
  how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, rootFd.Get(), path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || (errno == EAGAIN && attempt < kMaxRaceRetries)) continue;
    if (errno != ENOSYS) return -1;
    g_noOpenat2.store(true, std::memory_order_relaxed);
    return Walk(std::move(rootFd), relativePath, flags, mode);
  }
}
