// One proxy per station: the station's lock, an flock'ed file held for the program's whole
// life. A second taveloproxy for the same CORVALE_ROOT finds it taken and ends before it
// opens a window or connects anywhere. The kernel drops the lock when the holder ends, even
// on a crash, so a stale file never keeps a station down.
//
// Where the file lives: $CORVALE_ROOT/.taveloproxy.lock, since the root is the station's
// own; when the root cannot hold it (missing, read-only, or something else than a file of
// this program's user at that name), a file named after the root's canonical path in the
// first of the lock folders (LockFoldersFromEnvironment) that only this program's user can
// write. Two proxies only meet on the same lock when they pick the same place, which they
// do when they run as the same user with the same runtime folders.
//
// Nothing another local user makes can hold the start up or end it: every open is
// non-blocking and follows no link, the lock is taken without waiting, and a lock file
// counts only when it is a regular file of this program's user with no other name. A
// folder that another user owns or may write to is never used; what is refused is said in
// one line on standard error (Diagnose), naming the path and why, and the next place is
// tried.
//
// CStationLock: construct, use and destroy on one thread (main's).
#pragma once

#include <string>
#include <vector>

// A folder that may hold the lock file. It is used only when it is a folder (not a link to
// one) that belongs to this program's effective user and that neither its group nor others
// may write to.
struct LockFolder {
  std::string path;
  bool create = false;  // made with mode 0700 when missing
};

// In the order tried: the first folder of $RUNTIME_DIRECTORY, $XDG_RUNTIME_DIR,
// /run/user/<euid> when it exists, and the program's own /tmp/taveloproxy-<euid>.
std::vector<LockFolder> LockFoldersFromEnvironment();

class CStationLock {
 public:
  enum class State {
    kHeld,       // this process serves the station
    kTaken,      // another process holds the lock: this one must end
    kUnchecked,  // no lock file could be opened anywhere: the check could not be made
  };

  // Tries the lock for root (CORVALE_ROOT's value) without waiting: the root's own file,
  // then each of folders in turn.
  explicit CStationLock(const std::string& root,
                        const std::vector<LockFolder>& folders = LockFoldersFromEnvironment());
  ~CStationLock();
  CStationLock(const CStationLock&) = delete;
  CStationLock& operator=(const CStationLock&) = delete;

  State GetState() const { return m_state; }
  // The lock file tried last (the one held or found taken).
  const std::string& Path() const { return m_path; }
  // kTaken: the holder's process ID as it wrote it into the file, 0 when unknown.
  // kUnchecked: the errno of the last failed open (EPERM for a place refused).
  long Detail() const { return m_detail; }

 private:
  // True once decided (held or taken); false to try the next place.
  bool TryFile(int folderFd, const std::string& name, const std::string& path, bool rootFile);
  void Unchecked(const std::string& path, int error);

  State m_state = State::kUnchecked;
  std::string m_path;
  long m_detail = 0;
  int m_fd = -1;  // owned; open while the lock is held
};

// The file name that stands for root in a lock folder: "taveloproxy-" and a 64-bit hash
// of the canonical path (the path as given when it does not exist) in hex, ".lock".
std::string RuntimeLockFileName(const std::string& root);
