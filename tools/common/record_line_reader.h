// Reads a record file one line at a time in bounded memory: a buffer of its own and the
// line being read, which may not grow beyond a limit (a line longer than any message the bus
// takes is refused, not held). The owner's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CRecordLineReader {
 public:
  CRecordLineReader() = default;
  CRecordLineReader(const CRecordLineReader&) = delete;
  CRecordLineReader& operator=(const CRecordLineReader&) = delete;
  ~CRecordLineReader();

  // 0 or the errno of the open.
  int Open(const std::string& path);

  enum class Result {
    kLine,      // *line holds the next line without its '\n'
    kLastCut,   // the file's last line, which has no '\n' (*line holds it)
    kTooLong,   // a line longer than maxLineBytes; the reading cannot go on
    kEnd,
    kReadError  // Error() gives the errno
  };
  // stopAt: no byte at or after this offset of the file is read (a second pass that must
  // see only what the first one checked).
  Result Next(std::string* line, std::size_t maxLineBytes, std::uint64_t stopAt = UINT64_MAX);

  // Bytes of the lines returned so far, their '\n' included.
  std::uint64_t Consumed() const { return m_consumed; }
  int Error() const { return m_error; }

 private:
  bool Fill(std::uint64_t stopAt);

  int m_fd = -1;
  std::vector<char> m_buffer = std::vector<char>(1 << 16);
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
  std::uint64_t m_readOffset = 0;
  std::uint64_t m_consumed = 0;
  int m_error = 0;
};
