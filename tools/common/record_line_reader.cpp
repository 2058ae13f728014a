/*
 * Cuts a file into lines through one fixed buffer. Next appends the unread span from m_begin to
 * m_end to the caller's line, up to a newline, and has Fill read more when the span is used up, so
 * one line may cross several reads. Open must succeed first, as Fill reads from m_fd.
 */
#include "tools/common/record_line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

CRecordLineReader::~CRecordLineReader() {
  if (m_fd >= 0) ::close(m_fd);
}

int CRecordLineReader::Open(const std::string& path) {
  m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_fd < 0) return errno;
  // A file read once from start to end: the kernel may read ahead and drop what was read.
  ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return 0;
}

bool CRecordLineReader::Fill(std::uint64_t stopAt) {
  m_begin = 0;
  m_end = 0;
  if (m_readOffset >= stopAt) return false;
  // The request is capped so that no byte from stopAt on is fetched: with the 65536-byte buffer
  // filled once and stopAt 70000, the next read asks for 4464.
  const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(m_buffer.size(), stopAt - m_readOffset));
  for (;;) {
    const ssize_t n = ::read(m_fd, m_buffer.data(), room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      m_error = errno;
      return false;
    }
    m_end = static_cast<std::size_t>(n);
    m_readOffset += m_end;
    return n > 0;
  }
}

CRecordLineReader::Result CRecordLineReader::Next(std::string* line, std::size_t maxLineBytes, std::uint64_t stopAt) {
  line->clear();
  for (;;) {
    if (m_begin == m_end && !Fill(stopAt)) {
      if (m_error != 0) return Result::kReadError;
      if (line->empty()) return Result::kEnd;
      m_consumed += line->size();
      return Result::kLastCut;
    }
    const char* start = m_buffer.data() + m_begin;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', m_end - m_begin));
    const std::size_t take = newline != nullptr ? static_cast<std::size_t>(newline - start) : m_end - m_begin;
    // Checked before the append; m_begin stays put, so another call would resume inside this line.
    if (line->size() + take > maxLineBytes) return Result::kTooLong;
    line->append(start, take);
    if (newline != nullptr) {
      m_begin += take + 1;
      m_consumed += line->size() + 1;
      return Result::kLine;
    }
    m_begin = m_end;
  }
}
