// Opening a file beneath a root folder. The shares under the root are written by other
// stations, so the text of a path cannot say where it leads: every open resolves the path
// from the root's own descriptor and never leaves it. Refused: an absolute path, a ".."
// above the root, an absolute symbolic link, a relative one that climbs above the root,
// and the kernel's magic links (/proc/<pid>/fd/...). A symbolic link that stays beneath the
// root is followed, as a share's own layout may use them; mount points beneath the root are
// crossed, since that is where the stations' shares are mounted. The root itself is the
// administrator's choice and may be reached through links.
//
// Pure system calls; safe from any thread. The caller owns the descriptor returned.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS from the root; on a kernel without
// openat2 (ENOSYS), OpenBeneathRootByWalk. flags and mode as for open(2); O_CLOEXEC is
// always added. Returns the descriptor, or -1 with errno set: EXDEV for a path that would
// leave the root, ELOOP for too many links, otherwise as open(2) gives it (ENOENT for a
// missing folder: no directory is created).
int OpenBeneathRoot(const std::string& root, std::string_view relativePath, int flags, mode_t mode = 0);

// The same rule with openat alone: one component at a time with O_NOFOLLOW from the
// descriptor of the folder before it, each link read and resolved by hand. Exposed so that
// its tests run on every kernel.
int OpenBeneathRootByWalk(const std::string& root, std::string_view relativePath, int flags, mode_t mode = 0);
