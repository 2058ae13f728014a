#include "app/station_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/diag/diagnostics.h"

namespace {

constexpr const char* kRootLockName = ".taveloproxy.lock";
// No link followed and no wait: a FIFO opens at once, whoever made it.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
// Only this user's proxies read the holder's process ID, and whoever may open the file may
// also lock it.
constexpr mode_t kLockFileMode = 0600;
constexpr mode_t kLockFolderMode = 0700;

class CDescriptor {
 public:
  explicit CDescriptor(int fd = -1) : m_fd(fd) {}
  ~CDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CDescriptor(const CDescriptor&) = delete;
  CDescriptor& operator=(const CDescriptor&) = delete;
  int Get() const { return m_fd; }
  int Release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

// The links of the part that exists resolved, the rest made absolute and normal, so that
// every spelling of one root, present or not yet, gives one name.
std::string CanonicalPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  if (error) return path;
  std::string text = canonical.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A trailing slash would make the open follow a link in the last place.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// FNV-1a: stable across builds and runs, so every proxy computes the same name.
std::uint64_t Fnv1a64(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

const char* KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

std::string OwnerRefusal(uid_t owner) {
  return "it belongs to user " + std::to_string(owner) + ", not to this program's user " + std::to_string(::geteuid());
}

// Why an entry cannot be the lock file; empty when it can.
std::string RefusalOfFile(const struct stat& entry) {
  if (!S_ISREG(entry.st_mode)) return std::string("it is ") + KindOf(entry.st_mode) + ", not a regular file";
  if (entry.st_uid != ::geteuid()) return OwnerRefusal(entry.st_uid);
  // A second name is not the proxy's: it would be another file of this user, emptied.
  if (entry.st_nlink != 1) return "it has other names (hard links)";
  return {};
}

// Why a folder cannot hold the lock file; empty when it can.
std::string RefusalOfFolder(const struct stat& entry) {
  if (!S_ISDIR(entry.st_mode)) return std::string("it is ") + KindOf(entry.st_mode) + ", not a folder";
  if (entry.st_uid != ::geteuid()) return OwnerRefusal(entry.st_uid);
  if ((entry.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char text[80];
    std::snprintf(text, sizeof text, "its group or other users may write to it (mode %04o)",
                  static_cast<unsigned>(entry.st_mode & 07777));
    return text;
  }
  return {};
}

// The folder's descriptor, or -1 with error set and the cause said.
int OpenLockFolder(const std::string& path, bool create, int& error) {
  if (create && ::mkdir(path.c_str(), kLockFolderMode) != 0 && errno != EEXIST) {
    error = errno;
    Diagnose("cannot make the folder %s for the station's lock: %s", path.c_str(), SystemErrorText(error).c_str());
    return -1;
  }
  struct stat entry;
  // O_PATH: the lock's openat needs the folder's search permission only.
  CDescriptor folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.Get() < 0) {
    error = errno;
    std::string reason;
    if (::lstat(path.c_str(), &entry) == 0) reason = RefusalOfFolder(entry);
    if (reason.empty()) reason = SystemErrorText(error);
    Diagnose("refusing %s as the folder of the station's lock: %s", path.c_str(), reason.c_str());
    return -1;
  }
  error = ::fstat(folder.Get(), &entry) == 0 ? 0 : errno;
  const std::string reason = error != 0 ? SystemErrorText(error) : RefusalOfFolder(entry);
  if (!reason.empty()) {
    if (error == 0) error = EPERM;
    Diagnose("refusing %s as the folder of the station's lock: %s", path.c_str(), reason.c_str());
    return -1;
  }
  return folder.Release();
}

long ReadHolderPid(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return pid > 0 ? pid : 0;
}

}  // namespace

std::vector<LockFolder> LockFoldersFromEnvironment() {
  std::vector<LockFolder> folders;
  auto add = [&folders](std::string path, bool create) {
    for (const LockFolder& folder : folders) {
      if (folder.path == path) return;
    }
    folders.push_back({std::move(path), create});
  };
  for (const char* name : {"RUNTIME_DIRECTORY", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      // systemd may list several folders, separated by colons: the first is ours.
      const std::string folder = value;
      add(folder.substr(0, folder.find(':')), false);
    }
  }
  const std::string user = std::to_string(::geteuid());
  // The login manager's folder of the user, where there is one.
  struct stat entry;
  const std::string userRun = "/run/user/" + user;
  if (::lstat(userRun.c_str(), &entry) == 0) add(userRun, false);
  // /tmp itself is everyone's: the lock goes into a folder of the user's own beneath it.
  add("/tmp/taveloproxy-" + user, true);
  return folders;
}

std::string RuntimeLockFileName(const std::string& root) {
  char name[64];
  std::snprintf(name, sizeof name, "taveloproxy-%016llx.lock",
                static_cast<unsigned long long>(Fnv1a64(CanonicalPath(root))));
  return name;
}

CStationLock::CStationLock(const std::string& root, const std::vector<LockFolder>& folders) {
  const std::string folder = root.empty() ? std::string(".") : root;
  const std::string rootLock = folder + "/" + kRootLockName;
  if (TryFile(AT_FDCWD, rootLock, rootLock, true)) return;
  const std::string name = RuntimeLockFileName(folder);
  for (const LockFolder& lockFolder : folders) {
    const std::string path = WithoutTrailingSlashes(lockFolder.path);
    int error = 0;
    const CDescriptor folderFd(OpenLockFolder(path, lockFolder.create, error));
    if (folderFd.Get() < 0) {
      Unchecked(path + "/" + name, error);
      continue;
    }
    if (TryFile(folderFd.Get(), name, path + "/" + name, false)) return;
  }
}

CStationLock::~CStationLock() {
  // Closing the descriptor releases the lock; the file stays, so that no second proxy can
  // lock a new file while a third still holds the unlinked old one.
  if (m_fd >= 0) ::close(m_fd);
}

void CStationLock::Unchecked(const std::string& path, int error) {
  m_state = State::kUnchecked;
  m_path = path;
  m_detail = error;
}

bool CStationLock::TryFile(int folderFd, const std::string& name, const std::string& path, bool rootFile) {
  m_path = path;
  int fd = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | kOpenFlags, kLockFileMode);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // The root is read-only, or the file is: a lock needs no write access.
    fd = ::openat(folderFd, name.c_str(), O_RDONLY | kOpenFlags);
  }
  if (fd < 0) {
    const int error = errno;
    struct stat entry;
    const bool exists = ::fstatat(folderFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    std::string reason = exists ? RefusalOfFile(entry) : std::string();
    if (reason.empty()) reason = SystemErrorText(error);
    // A root that cannot hold the file at all (missing, read-only) leaves it to the lock
    // folders without a word, as a root is allowed to.
    if (exists || !rootFile) Diagnose("refusing %s as the station's lock file: %s", path.c_str(), reason.c_str());
    Unchecked(path, error);
    return false;
  }
  CDescriptor file(fd);
  struct stat entry;
  const int statError = ::fstat(fd, &entry) == 0 ? 0 : errno;
  const std::string reason = statError != 0 ? SystemErrorText(statError) : RefusalOfFile(entry);
  if (!reason.empty()) {
    Diagnose("refusing %s as the station's lock file: %s", path.c_str(), reason.c_str());
    Unchecked(path, statError != 0 ? statError : EPERM);
    return false;
  }
  if ((entry.st_mode & 077) != 0) {
    // Whoever may open the file may lock it. A read-only file system keeps the mode.
    [[maybe_unused]] const int changed = ::fchmod(fd, kLockFileMode);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      m_state = State::kTaken;
      m_detail = ReadHolderPid(fd);
      return true;  // decided: the station is served
    }
    Diagnose("cannot lock %s as the station's lock file: %s", path.c_str(), SystemErrorText(error).c_str());
    Unchecked(path, error);
    return false;
  }
  // The holder's process ID, for the message of the next one that tries.
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, text, static_cast<std::size_t>(length), 0);
  }
  m_fd = file.Release();
  m_state = State::kHeld;
  m_detail = 0;
  return true;
}
