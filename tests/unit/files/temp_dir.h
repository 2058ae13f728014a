// A fresh directory under the system's temporary folder, removed with all it holds when
// the owner goes. For one test at a time.
#pragma once

#include <string>
#include <string_view>

class CTempDir {
 public:
  CTempDir();
  ~CTempDir();
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;

  const std::string& Path() const { return m_path; }
  // Writes bytes to Path()/name (creating folders on the way) and returns the full path.
  std::string WriteFile(std::string_view name, std::string_view bytes) const;
  std::string ReadFile(std::string_view name) const;

 private:
  std::string m_path;
};
