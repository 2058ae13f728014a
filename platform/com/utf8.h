// UTF-8 encoding of one code point, shared by the BSTR conversions and the tools' JSON reader
// so that both spell a character the same way.
#pragma once

#include <cstdint>
#include <string>

// Appends the 1 to 4 bytes of cp; cp is a scalar value (at most 0x10FFFF, no surrogate).
void AppendUtf8(std::string& out, std::uint32_t cp);
