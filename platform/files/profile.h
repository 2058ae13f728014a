// Private-profile (INI) reading, as the stations' settings files are written: sections
// "[NAME]", lines "key=value", ';' and '#' comments. Section and key names are compared
// without regard to case; a UTF-8 BOM and CR LF line ends are accepted; the first
// matching key of the first matching section wins. A value enclosed in a matching pair of
// single or double quotes loses the quotes.
//
// Each call opens, reads and closes the file; safe from any thread. A missing file,
// section or key, a directory or FIFO in place of the file, and garbage all give the
// default: nothing fails or blocks on any input.
#pragma once

#include <string>
#include <string_view>

// The value read as the integer reader of the platform reads it: leading blanks, an
// optional sign, then decimal digits up to the first non-digit ("010" is 10, "42abc" is
// 42). No digit at all ("abc", "", "-") gives defaultValue. Digits beyond 32 bits wrap,
// as they do in the platform's unsigned accumulation.
// The file is the one that windowsPath names, opened beneath root (CTextFile::OpenMapped):
// a link out of the root counts as a missing file.
int GetPrivateProfileInt(std::string_view windowsPath, const std::string& root, std::string_view section,
                         std::string_view key, int defaultValue);

// The value as text; an empty value counts as missing and gives defaultValue.
std::string GetPrivateProfileString(std::string_view windowsPath, const std::string& root,
                                    std::string_view section, std::string_view key,
                                    std::string_view defaultValue);

// The integer rule above on a raw value text.
int ParseProfileInt(std::string_view value, int defaultValue);
