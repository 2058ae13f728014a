#include "app/stdout_line_writer.h"

#include <cerrno>
#include <cstdio>

#include <poll.h>

namespace {

// How long a non-blocking descriptor that is full may hold up one line.
constexpr int kFullOutputWaitMs = 1000;

bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string FormatOutputLine(std::string_view prefix, std::int32_t number, std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);

  char numberText[16];
  std::snprintf(numberText, sizeof numberText, "%d. ", static_cast<int>(number));

  std::string line;
  line.reserve(prefix.size() + 2 + sizeof numberText + text.size() + 1);
  line.append(prefix).append(": ").append(numberText);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsControlByte(c)) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
      line.append(escaped);
    } else {
      line.push_back(ch);
    }
  }
  line.push_back('\n');
  return line;
}

void CStdoutLineWriter::Write(std::string_view line) {
  std::lock_guard lock(m_lock);
  while (!line.empty()) {
    const ssize_t n = ::write(m_fd, line.data(), line.size());
    if (n > 0) {
      line.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{m_fd, POLLOUT, 0};
      int ready;
      do {
        ready = ::poll(&p, 1, kFullOutputWaitMs);
      } while (ready < 0 && errno == EINTR);
      if (ready > 0) continue;
    }
    return;  // closed, broken or stuck: the line is lost, the program goes on
  }
}
