// Opening a file beneath a root folder. The shares under the root are written by other
// stations, so the text of a path cannot say where it leads: every open resolves the path
// from the root's own descriptor and never leaves it. Refused: an absolute path, a ".."
// above the root, an absolute symbolic link, a relative one that climbs above the root,
// and the kernel's magic links (/proc/<pid>/fd/...). A symbolic link that stays beneath the
// root is followed, as a share's own layout may use them; mount points beneath the root are
// crossed, since that is where the stations' shares are mounted. The root itself is the
// administrator's choice and may be reached through links.
//
// Each drive and each share is a root of its own (OpenInShare): what one station writes in
// its share can lead neither into another share nor onto the drive that holds the settings.
//
// openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS does the resolving; where openat2 is
// refused (ENOSYS from a kernel before it, EPERM or ENOSYS from a container's seccomp
// filter, EINVAL from a kernel that does not know a flag) the walk below does the same, and
// once openat2 is known to be refused the process goes straight to the walk.
//
// Pure system calls; safe from any thread. The caller owns the descriptor returned.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// From the folder that folderFd stands for (any descriptor of it, O_PATH will do). flags and
// mode as for open(2); O_CLOEXEC is always added. Returns the descriptor, or -1 with errno
// set: EXDEV for a path that would leave the folder, ELOOP for too many links, otherwise as
// open(2) gives it (ENOENT for a missing folder: no directory is created).
int OpenBeneathFolder(int folderFd, std::string_view relativePath, int flags, mode_t mode = 0);

// The same rule with openat alone: one component at a time with O_NOFOLLOW from the
// descriptor of the folder before it, each link read and resolved by hand. Exposed so that
// its tests run on every kernel.
int OpenBeneathFolderByWalk(int folderFd, std::string_view relativePath, int flags, mode_t mode = 0);

// True once an open has found openat2 refused in this process: every open since has taken
// the walk.
bool IsOpenat2Refused();

// The two above from the folder named root (ENOENT for an empty or missing one).
int OpenBeneathRoot(const std::string& root, std::string_view relativePath, int flags, mode_t mode = 0);
int OpenBeneathRootByWalk(const std::string& root, std::string_view relativePath, int flags, mode_t mode = 0);

// pathInShare beneath the folder shareFolder ("c" or "shares/host/share") of root: the share
// folder is found beneath root, as the administrator laid it out, and the path is resolved
// beneath the share folder, which it never leaves (EXDEV). An empty pathInShare names the
// share folder itself.
int OpenInShare(const std::string& root, std::string_view shareFolder, std::string_view pathInShare, int flags,
                mode_t mode = 0);
