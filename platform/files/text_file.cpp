#include "platform/files/text_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/files/beneath_root.h"
#include "platform/files/path_mapping.h"

namespace {

constexpr mode_t kCreateMode = 0666;  // less the umask, as the runtime creates files

}  // namespace

int CTextFile::OpenFlags(Mode mode) {
  // O_NONBLOCK so that a FIFO with no peer cannot hang the open; it is refused below anyway.
  const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  return flags | (mode == Mode::kRead ? O_RDONLY : (O_RDWR | O_CREAT | O_TRUNC));
}

CTextFile CTextFile::Open(const std::string& localPath, Mode mode) {
  int fd;
  do {
    fd = ::open(localPath.c_str(), OpenFlags(mode), kCreateMode);
  } while (fd < 0 && errno == EINTR);
  return FromOpened(fd, mode);
}

CTextFile CTextFile::OpenBeneath(const std::string& root, std::string_view relativePath, Mode mode) {
  return FromOpened(OpenBeneathRoot(root, relativePath, OpenFlags(mode), kCreateMode), mode);
}

CTextFile CTextFile::OpenMapped(std::string_view windowsPath, const std::string& root, Mode mode) {
  const std::optional<MappedWindowsPath> mapped = SplitWindowsPath(windowsPath);
  if (!mapped) {
    CTextFile file;
    file.m_error = EINVAL;
    return file;
  }
  return FromOpened(OpenInShare(root, mapped->rootFolder, mapped->beneath, OpenFlags(mode), kCreateMode), mode);
}

CTextFile CTextFile::FromOpened(int fd, Mode mode) {
  CTextFile file;
  if (fd < 0) {
    file.m_error = errno;
    return file;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    file.m_error = info.st_mode == 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
    ::close(fd);
    return file;
  }
  // Regular files ignore O_NONBLOCK; clear it all the same so the descriptor reads plainly.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return CTextFile(fd, mode);
}

CTextFile::CTextFile(int fd, Mode mode)
    : m_fd(fd), m_mode(mode), m_buffer(std::make_unique<unsigned char[]>(kBufferSize)) {}

CTextFile::CTextFile(CTextFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_mode(other.m_mode),
      m_error(other.m_error),
      m_buffer(std::move(other.m_buffer)),
      m_begin(std::exchange(other.m_begin, 0)),
      m_end(std::exchange(other.m_end, 0)),
      m_atEnd(other.m_atEnd),
      m_writeFailed(other.m_writeFailed) {}

CTextFile& CTextFile::operator=(CTextFile&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_mode = other.m_mode;
    m_error = other.m_error;
    m_buffer = std::move(other.m_buffer);
    m_begin = std::exchange(other.m_begin, 0);
    m_end = std::exchange(other.m_end, 0);
    m_atEnd = other.m_atEnd;
    m_writeFailed = other.m_writeFailed;
  }
  return *this;
}

CTextFile::~CTextFile() { Close(); }

bool CTextFile::Refill() {
  if (m_atEnd) return false;
  ssize_t got;
  do {
    got = ::read(m_fd, m_buffer.get(), kBufferSize);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    if (got < 0) m_error = errno;
    m_atEnd = true;
    return false;
  }
  m_begin = 0;
  m_end = static_cast<std::size_t>(got);
  return true;
}

int CTextFile::PeekChar() {
  if (m_begin == m_end && !Refill()) return -1;
  return m_buffer[m_begin];
}

int CTextFile::ReadChar() {
  const int c = PeekChar();
  if (c >= 0) ++m_begin;
  return c;
}

bool CTextFile::Gets(char* buffer, int capacity) { return GetLine(buffer, capacity) > 0; }

int CTextFile::GetLine(char* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  buffer[0] = '\0';
  if (!IsOpen() || m_mode != Mode::kRead) {
    m_error = EBADF;
    return 0;
  }
  if (capacity < 2) return 0;

  int stored = 0;
  while (stored < capacity - 1) {
    int c = ReadChar();
    if (c < 0) break;
    // The CR waits for the byte behind it, which a refill may have to fetch first.
    if (c == '\r' && PeekChar() == '\n') c = ReadChar();
    buffer[stored++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[stored] = '\0';
  return stored;
}

bool CTextFile::Flush() {
  std::size_t done = 0;
  while (done < m_end) {
    const ssize_t wrote = ::write(m_fd, m_buffer.get() + done, m_end - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      m_error = errno;
      m_end = 0;  // dropped: the file is broken, and Close will say so
      m_writeFailed = true;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  m_end = 0;
  return true;
}

std::size_t CTextFile::Write(const void* data, std::size_t count) {
  if (!IsOpen() || m_mode != Mode::kWriteTruncate) {
    m_error = EBADF;
    return 0;
  }
  // After a lost block nothing more is written, so the file never holds a gap silently.
  if (m_writeFailed) return 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < count; ++i) {
    // Room for CR LF, so a translated pair never straddles a flush.
    if (m_end + 2 > kBufferSize && !Flush()) return i;
    if (bytes[i] == '\n') m_buffer[m_end++] = '\r';
    m_buffer[m_end++] = bytes[i];
  }
  return count;
}

bool CTextFile::Close() {
  if (!IsOpen()) return false;
  bool ok = m_mode != Mode::kWriteTruncate || (Flush() && !m_writeFailed);
  // No retry on EINTR: on Linux the descriptor is released even then.
  if (::close(std::exchange(m_fd, -1)) != 0) {
    m_error = errno;
    ok = false;
  }
  m_buffer.reset();
  m_begin = m_end = 0;
  return ok;
}

std::optional<std::uint64_t> CTextFile::SizeOnDisk() const {
  if (!IsOpen()) return std::nullopt;
  struct stat info {};
  if (::fstat(m_fd, &info) != 0) return std::nullopt;
  const std::uint64_t pending = m_mode == Mode::kWriteTruncate ? m_end : 0;
  return static_cast<std::uint64_t>(info.st_size) + pending;
}
