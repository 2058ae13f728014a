#include "app/station_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string_view>

namespace {

constexpr const char* kRootLockName = ".taveloproxy.lock";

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

// FNV-1a: stable across builds and runs, so every proxy computes the same name.
std::uint64_t Fnv1a64(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string RuntimeFolder() {
  for (const char* name : {"RUNTIME_DIRECTORY", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      // systemd may list several folders, separated by colons: the first is ours.
      std::string folder = value;
      return folder.substr(0, folder.find(':'));
    }
  }
  return "/tmp";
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

std::string RuntimeLockFileName(const std::string& root) {
  char name[64];
  std::snprintf(name, sizeof name, "taveloproxy-%016llx.lock",
                static_cast<unsigned long long>(Fnv1a64(CanonicalPath(root))));
  return name;
}

CStationLock::CStationLock(const std::string& root) {
  const std::string folder = root.empty() ? std::string(".") : root;
  if (TryPath(folder + "/" + kRootLockName)) return;
  TryPath(RuntimeFolder() + "/" + RuntimeLockFileName(folder));
}

CStationLock::~CStationLock() {
  // Closing the descriptor releases the lock; the file stays, so that no second proxy can
  // lock a new file while a third still holds the unlinked old one.
  if (m_fd >= 0) ::close(m_fd);
}

bool CStationLock::TryPath(const std::string& path) {
  m_path = path;
  // No link followed: the file is only ever made by a proxy.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // Another user's proxy made the file, or the root is read-only: a lock needs no write
    // access, so the file is still the station's lock.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  }
  if (fd < 0) {
    m_state = State::kUnchecked;
    m_detail = errno;
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      m_state = State::kTaken;
      m_detail = ReadHolderPid(fd);
      ::close(fd);
      return true;  // decided: the station is served
    }
    ::close(fd);
    m_state = State::kUnchecked;
    m_detail = error;
    return false;
  }
  // The holder's process ID, for the message of the next one that tries.
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, text, static_cast<std::size_t>(length), 0);
  }
  m_fd = fd;
  m_state = State::kHeld;
  m_detail = 0;
  return true;
}
