// GUID / IID / CLSID: 128-bit identifiers of classes and interfaces, with parsing from
// the registry text form "{4C1127C7-3D8C-464A-8B9A-06E122241D5B}" (braces optional,
// hex digits of either case) and comparison.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// nullopt for anything but the 36-character form, optionally in braces.
std::optional<GUID> ParseGuid(std::string_view text);

// Upper-case registry form with braces.
std::string GuidToString(const GUID& guid);

// For constants written in the source: aborts at start-up on a malformed literal.
GUID GuidFromLiteral(std::string_view text);

inline constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
