// A buffered file in text mode, as the training system's other members read and write
// them: writing stores each LF as CR LF, reading delivers each CR LF as LF (also when the
// pair spans two refills of the buffer) and keeps a lone CR; 0x1A is an ordinary byte.
//
// Only regular files are opened: a directory, FIFO or device counts as "cannot be
// opened", and opening never blocks (a FIFO without a writer included).
// One object is used by one thread at a time; it owns its descriptor and closes it in its
// destructor. Move-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class CTextFile {
 public:
  enum class Mode {
    kRead,           // "r": an existing file, reading only
    kWriteTruncate,  // "w+": created if missing (mode 0666 less the umask), emptied if present
  };

  // The size of the internal read and write buffers.
  static constexpr std::size_t kBufferSize = 4096;

  // Never fails outright: check IsOpen(), and Error() for the reason.
  static CTextFile Open(const std::string& localPath, Mode mode);

  // The file at relativePath beneath root, resolved by OpenBeneathRoot (beneath_root.h):
  // no link leads out of root. A path that would leave it fails with EXDEV, before anything
  // is created or emptied.
  static CTextFile OpenBeneath(const std::string& root, std::string_view relativePath, Mode mode);

  // The file that a Windows path names (path_mapping.h), opened beneath its drive or share
  // folder under root (OpenInShare): no link leads out of that drive or share, so nothing in
  // one station's share reaches another share or the settings on drive C. A path that would
  // leave it fails with EXDEV, before anything is created or emptied; a path that cannot be
  // mapped fails with EINVAL. Every open of a mapped path goes here.
  static CTextFile OpenMapped(std::string_view windowsPath, const std::string& root, Mode mode);

  CTextFile() = default;
  CTextFile(CTextFile&& other) noexcept;
  CTextFile& operator=(CTextFile&& other) noexcept;
  CTextFile(const CTextFile&) = delete;
  CTextFile& operator=(const CTextFile&) = delete;
  ~CTextFile();

  bool IsOpen() const { return m_fd >= 0; }
  // errno of the last failure (of Open, a read, a write or Close); 0 if none. EISDIR for
  // a directory, ENXIO for any other file that is not a regular one.
  int Error() const { return m_error; }

  // Reads, as fgets does, at most capacity-1 bytes, stopping after an LF, and NUL-terminates.
  // False at end of file or on a read error when nothing was read (buffer then holds "");
  // also false for a capacity below 2 and on a file opened for writing.
  bool Gets(char* buffer, int capacity);

  // Gets, telling how many bytes it stored (0 where Gets gives false), so that a line
  // holding NUL bytes can still be measured.
  int GetLine(char* buffer, int capacity);

  // Writes count bytes, each LF as CR LF. Returns how many of the input bytes were taken;
  // fewer than count after a write error, and 0 for every call after one. The bytes may
  // stay buffered until Close.
  std::size_t Write(const void* data, std::size_t count);

  // Flushes and closes. False if either failed (a full disk shows here at the latest).
  // Closing a file that is not open returns false.
  bool Close();

  // The file's size in bytes as stored (CR LF counts two), bytes still buffered for
  // writing included. nullopt when not open or the size cannot be read.
  std::optional<std::uint64_t> SizeOnDisk() const;

 private:
  CTextFile(int fd, Mode mode);
  // Takes over the result of an open (fd, or -1 with errno) and keeps it if it is a regular file.
  static CTextFile FromOpened(int fd, Mode mode);
  static int OpenFlags(Mode mode);

  int ReadChar();   // the next raw byte, -1 at end or error
  int PeekChar();   // the next raw byte without taking it, -1 at end or error
  bool Refill();    // false at end or error
  bool Flush();     // writes the buffered output whole

  int m_fd = -1;
  Mode m_mode = Mode::kRead;
  int m_error = 0;
  std::unique_ptr<unsigned char[]> m_buffer;  // reading: bytes [m_begin, m_end); writing: [0, m_end)
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
  bool m_atEnd = false;        // reading: end of file or an error has been met
  bool m_writeFailed = false;  // writing: a block was lost; sticky until Close
};
