// A network of the benchmark's own with only its loopback, so that the proxy's fixed ports
// are free for it; needs root (or CAP_SYS_ADMIN). Call before any thread starts: it applies
// to the calling thread and the children it starts later.
#pragma once

namespace relay_load {

// False (errno set) when the namespace cannot be made or its loopback brought up.
bool EnterPrivateNetwork();

}  // namespace relay_load
