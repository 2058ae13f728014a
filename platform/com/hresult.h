// HRESULT: the 32-bit status of every call across the COM layer and the bus objects.
// A negative value is a failure. The values are the Windows ones because the texts that
// operators read ("... - Unspecified error") and the training system's other members
// compare them.
#pragma once

#include <cstdint>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT MakeHresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);      // slot kept as a placeholder
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);  // QueryInterface miss
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);      // null out-pointer
inline constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);         // no interface held, generic failure
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);   // call in the wrong state
inline constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
inline constexpr HRESULT E_HANDLE = MakeHresult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);   // null pointer, count that does not fit
inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeHresult(0x80010106);
inline constexpr HRESULT RPC_E_DISCONNECTED = MakeHresult(0x80010108);  // bus connection lost
inline constexpr HRESULT RPC_E_SERVERCALL_RETRYLATER = MakeHresult(0x8001010A);  // queue full: not taken
inline constexpr HRESULT RPC_E_TIMEOUT = MakeHresult(0x8001011F);       // no answer in time
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHresult(0x800401F0);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);     // unknown CLSID
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHresult(0x80080005);  // bus unreachable
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
// Not a registered connection (the Windows code for an unknown advise cookie): RemoveMember
// of a callback that is not registered.
inline constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHresult(0x80040200);

// Wraps a Win32 error code (facility 7), as HRESULT_FROM_WIN32 does.
constexpr HRESULT HresultFromWin32(std::uint32_t code) {
  return code == 0 ? S_OK : MakeHresult((code & 0x0000FFFFu) | 0x80070000u);
}
