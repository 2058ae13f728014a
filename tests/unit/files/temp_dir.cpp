/*
 * Creates a uniquely named directory, writes and reads files in it byte for byte, and deletes the
 * whole tree on destruction.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

CTempDir::CTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavelo-files-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so the string must be writable and holds the real name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

CTempDir::~CTempDir() {
  std::error_code ignored;
  // The error_code overload reports a failed removal through its argument, so it doesn't throw out
  // of the destructor.
  std::filesystem::remove_all(m_path, ignored);
}

std::string CTempDir::WriteFile(std::string_view name, std::string_view bytes) const {
  const std::filesystem::path path = std::filesystem::path(m_path) / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path.string();
}

std::string CTempDir::ReadFile(std::string_view name) const {
  std::ifstream in(std::filesystem::path(m_path) / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
