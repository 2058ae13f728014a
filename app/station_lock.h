// One proxy per station: the station's lock, an flock'ed file held for the program's whole
// life. A second taveloproxy for the same CORVALE_ROOT finds it taken and ends before it
// opens a window or connects anywhere. The kernel drops the lock when the holder ends, even
// on a crash, so a stale file never keeps a station down.
//
// Where the file lives: $CORVALE_ROOT/.taveloproxy.lock, since the root is the station's
// own; when the root cannot hold it (missing, read-only, another user's), a file in the
// runtime folder ($RUNTIME_DIRECTORY, else $XDG_RUNTIME_DIR, else /tmp) named after the
// root's canonical path. Two proxies only meet on the same lock when they pick the same
// place, which they do when they run as the same user or when the root is writable.
//
// CStationLock: construct, use and destroy on one thread (main's).
#pragma once

#include <string>

class CStationLock {
 public:
  enum class State {
    kHeld,       // this process serves the station
    kTaken,      // another process holds the lock: this one must end
    kUnchecked,  // no lock file could be opened anywhere: the check could not be made
  };

  // Tries the lock for root (CORVALE_ROOT's value) without waiting.
  explicit CStationLock(const std::string& root);
  ~CStationLock();
  CStationLock(const CStationLock&) = delete;
  CStationLock& operator=(const CStationLock&) = delete;

  State GetState() const { return m_state; }
  // The lock file tried last (the one held or found taken).
  const std::string& Path() const { return m_path; }
  // kTaken: the holder's process ID as it wrote it into the file, 0 when unknown.
  // kUnchecked: the errno of the last failed open.
  long Detail() const { return m_detail; }

 private:
  bool TryPath(const std::string& path);

  State m_state = State::kUnchecked;
  std::string m_path;
  long m_detail = 0;
  int m_fd = -1;  // owned; open while the lock is held
};

// The file name that stands for root in a runtime folder: "taveloproxy-" and a 64-bit hash
// of the canonical path (the path as given when it does not exist) in hex, ".lock".
std::string RuntimeLockFileName(const std::string& root);
