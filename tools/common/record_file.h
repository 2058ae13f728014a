// A record file being written: each line goes to the file whole or not at all. A line is
// handed to the kernel in one write; when that write fails or is short (a full disk), the
// file is cut back to the end of the last whole line, so a reader never finds half a line
// that this writer left. After the first failure nothing more is written. One thread at a
// time (the owner's).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CRecordFile {
 public:
  CRecordFile() = default;
  CRecordFile(const CRecordFile&) = delete;
  CRecordFile& operator=(const CRecordFile&) = delete;
  CRecordFile(CRecordFile&& other) noexcept;
  CRecordFile& operator=(CRecordFile&& other) noexcept;
  ~CRecordFile();

  // Creates or empties path (as fopen's "w" does); 0 or the errno.
  int Create(const std::string& path);
  bool IsOpen() const { return m_fd >= 0; }

  // The whole line, its '\n' included. false after a failure, with its errno in Error().
  bool Append(std::string_view line);
  int Error() const { return m_error; }

 private:
  void Close();

  int m_fd = -1;
  std::uint64_t m_wholeBytes = 0;  // the end of the last whole line
  int m_error = 0;
};
