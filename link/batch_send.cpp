#include "link/batch_send.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <climits>
#include <optional>

#include "platform/net/tcp.h"

namespace {

// What one sendmsg takes at most; a batch is far smaller, so this bounds only a caller's
// mistake, and what is left goes with the next call.
constexpr std::size_t kPiecesPerCall = 128;
static_assert(kPiecesPerCall <= IOV_MAX);

// Fills vectors with the pieces from byte `from` of the whole; the count filled.
std::size_t FillVectors(std::span<const SendPiece> pieces, std::size_t from, std::array<iovec, kPiecesPerCall>& vectors) {
  std::size_t filled = 0;
  std::size_t start = 0;
  for (const SendPiece& piece : pieces) {
    const std::size_t end = start + piece.size;
    if (end > from && piece.size > 0) {
      const std::size_t skip = from > start ? from - start : 0;
      vectors[filled].iov_base = const_cast<std::uint8_t*>(piece.data + skip);
      vectors[filled].iov_len = piece.size - skip;
      if (++filled == vectors.size()) break;
    }
    start = end;
  }
  return filled;
}

}  // namespace

bool SendGatheredWithProgress(const CSocket& socket, std::span<const SendPiece> pieces,
                              std::chrono::milliseconds progressTimeout, std::size_t* sent, int* error) {
  std::size_t total = 0;
  for (const SendPiece& piece : pieces) total += piece.size;
  std::size_t taken = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const auto finish = [&](bool outcome, int code) {
    if (sent) *sent = taken;
    if (error) *error = outcome ? 0 : code;
    return outcome;
  };
  std::array<iovec, kPiecesPerCall> vectors{};
  while (taken < total) {
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = FillVectors(pieces, taken, vectors);
    // MSG_DONTWAIT leaves the descriptor's own mode alone: only this call does not block.
    const ssize_t count = ::sendmsg(socket.Fd(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count >= 0) {
      taken += static_cast<std::size_t>(count);
      deadline.reset();
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return finish(false, errno);
    // The clock is read only once a send has to wait, nearly never.
    if (!deadline) deadline = std::chrono::steady_clock::now() + progressTimeout;
    int code = 0;
    if (!SocketAwaitSendProgress(socket, progressTimeout, *deadline, &code)) return finish(false, code);
  }
  return finish(true, 0);
}

bool EnableNoDelay(const CSocket& socket, int* error) {
  const int on = 1;
  if (::setsockopt(socket.Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) {
    if (error) *error = 0;
    return true;
  }
  if (error) *error = errno;
  return false;
}
