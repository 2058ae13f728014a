// Sets or clears one environment variable for the test's duration, and puts the old value
// back. Header-only; not for tests that run threads reading the environment.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class CScopedEnv {
 public:
  CScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~CScopedEnv() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }
  CScopedEnv(const CScopedEnv&) = delete;
  CScopedEnv& operator=(const CScopedEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};
