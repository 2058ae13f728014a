// BSTR: a length-prefixed UTF-16 string, as the COM interfaces pass names. The narrow
// texts of this program are converted as the station's code page would: valid UTF-8
// sequences as UTF-8, every other byte as its Latin-1 character.
#pragma once

#include <string>
#include <utility>

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

// nullptr when memory runs out (or text is null).
BSTR SysAllocStringFromNarrow(const char* text);
BSTR SysAllocStringLen(const OLECHAR* chars, unsigned int length);
void SysFreeString(BSTR text);  // null is allowed
unsigned int SysStringLen(BSTR text);  // 0 for null

// UTF-8 form of a BSTR (unpaired surrogates become U+FFFD); empty for null.
std::string BstrToUtf8(BSTR text);

// CComBSTR: owns one BSTR and frees it when it goes, so no SysFreeString is written by hand.
// Move-only; an empty owner holds null.
class CComBSTR {
 public:
  CComBSTR() = default;
  // Adopts text (null allowed), which the owner frees.
  explicit CComBSTR(BSTR text) noexcept : m_text(text) {}
  // The narrow text converted (SysAllocStringFromNarrow); empty when memory runs out.
  static CComBSTR FromNarrow(const char* text) { return CComBSTR(SysAllocStringFromNarrow(text)); }
  CComBSTR(CComBSTR&& other) noexcept : m_text(std::exchange(other.m_text, nullptr)) {}
  CComBSTR& operator=(CComBSTR&& other) noexcept {
    if (this != &other) {
      Free();
      m_text = std::exchange(other.m_text, nullptr);
    }
    return *this;
  }
  CComBSTR(const CComBSTR&) = delete;
  CComBSTR& operator=(const CComBSTR&) = delete;
  ~CComBSTR() { Free(); }

  void Free() { SysFreeString(std::exchange(m_text, nullptr)); }

  BSTR Get() const { return m_text; }
  explicit operator bool() const { return m_text != nullptr; }

 private:
  BSTR m_text = nullptr;
};
