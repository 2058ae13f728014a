#include "tools/common/record_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

CRecordFile::CRecordFile(CRecordFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_wholeBytes(other.m_wholeBytes), m_error(other.m_error) {}

CRecordFile& CRecordFile::operator=(CRecordFile&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_wholeBytes = other.m_wholeBytes;
    m_error = other.m_error;
  }
  return *this;
}

CRecordFile::~CRecordFile() { Close(); }

void CRecordFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

int CRecordFile::Create(const std::string& path) {
  Close();
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  m_wholeBytes = 0;
  m_error = m_fd < 0 ? errno : 0;
  return m_error;
}

bool CRecordFile::Append(std::string_view line) {
  if (m_fd < 0 || m_error != 0) return false;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing without an error is a full device all the same.
    m_error = n < 0 ? errno : ENOSPC;
    // Cut back to the last whole line; a device that cannot be cut (/dev/full) holds no
    // partial line anyway.
    if (done > 0 && ::ftruncate(m_fd, static_cast<off_t>(m_wholeBytes)) == 0) {
      ::lseek(m_fd, static_cast<off_t>(m_wholeBytes), SEEK_SET);
    }
    return false;
  }
  m_wholeBytes += line.size();
  return true;
}
