#include "platform/com/bstr.h"

#include "platform/com/utf8.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// A BSTR is preceded by its length in bytes (u32) and followed by a NUL character; the
// pointer handed out addresses the first character.
constexpr std::size_t kPrefixSize = sizeof(std::uint32_t);
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
// The byte count of the prefix must fit in 32 bits, terminator and prefix included.
constexpr std::size_t kMaxLength =
    (std::numeric_limits<std::uint32_t>::max() - kPrefixSize - sizeof(OLECHAR)) / sizeof(OLECHAR);

unsigned char* Block(BSTR text) { return reinterpret_cast<unsigned char*>(text) - kPrefixSize; }

BSTR AllocateUninitialised(std::size_t length) {
  if (length > kMaxLength) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefixSize + (length + 1) * sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const auto byteCount = static_cast<std::uint32_t>(length * sizeof(OLECHAR));
  std::memcpy(block, &byteCount, kPrefixSize);
  BSTR text = reinterpret_cast<BSTR>(block + kPrefixSize);
  text[length] = 0;
  return text;
}

// One code point of narrow text at bytes[0..size): a well-formed UTF-8 sequence gives its
// code point, anything else one byte as its Latin-1 character. Returns the bytes taken.
std::size_t DecodeNarrow(const unsigned char* bytes, std::size_t size, std::uint32_t& codePoint) {
  const unsigned char lead = bytes[0];
  codePoint = lead;
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return 1;
  }
  if (length > size) {
    codePoint = lead;
    return 1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) {
      codePoint = lead;
      return 1;
    }
    codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
  }
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  if (codePoint < minimum || codePoint > 0x10FFFF || surrogate) {
    codePoint = lead;
    return 1;
  }
  return length;
}

}  // namespace

BSTR SysAllocStringFromNarrow(const char* text) {
  if (text == nullptr) return nullptr;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const std::size_t size = std::strlen(text);

  // First pass counts the UTF-16 units so the string is allocated once, with no
  // exception on the way: running out of memory is a null result.
  std::size_t units = 0;
  std::uint32_t cp = 0;
  for (std::size_t i = 0; i < size;) {
    i += DecodeNarrow(bytes + i, size - i, cp);
    units += cp >= 0x10000 ? 2 : 1;
  }
  BSTR out = AllocateUninitialised(units);
  if (out == nullptr) return nullptr;
  std::size_t at = 0;
  for (std::size_t i = 0; i < size;) {
    i += DecodeNarrow(bytes + i, size - i, cp);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[at++] = static_cast<OLECHAR>(0xD800 + (cp >> 10));
      out[at++] = static_cast<OLECHAR>(0xDC00 + (cp & 0x3FF));
    } else {
      out[at++] = static_cast<OLECHAR>(cp);
    }
  }
  return out;
}

BSTR SysAllocStringLen(const OLECHAR* chars, unsigned int length) {
  BSTR out = AllocateUninitialised(length);
  if (out == nullptr) return nullptr;
  if (chars != nullptr) {
    std::memcpy(out, chars, std::size_t{length} * sizeof(OLECHAR));
  } else {
    std::memset(out, 0, std::size_t{length} * sizeof(OLECHAR));
  }
  return out;
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(Block(text));
}

unsigned int SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t byteCount = 0;
  std::memcpy(&byteCount, Block(text), kPrefixSize);
  return byteCount / sizeof(OLECHAR);
}

std::string BstrToUtf8(BSTR text) {
  std::string out;
  const unsigned int length = SysStringLen(text);
  for (unsigned int i = 0; i < length; ++i) {
    std::uint32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unit = kReplacementCharacter;
    }
    AppendUtf8(out, unit);
  }
  return out;
}
