// CoCreateInstance over a class table. The bus layer registers its classes (the Message
// Router and the Error Monitor) at start-up; tests register fakes. Safe from any thread.
#pragma once

#include <functional>

#include "platform/com/unknown.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_ALL = 0x17;

// Creates one object and returns the interface iid in *out with one reference.
using ComClassFactory = std::function<HRESULT(REFIID iid, void** out)>;

// Replaces any factory already registered under clsid.
void RegisterComClass(REFCLSID clsid, ComClassFactory factory);
void UnregisterComClass(REFCLSID clsid);

// REGDB_E_CLASSNOTREG for an unknown clsid, CLASS_E_NOAGGREGATION for a non-null outer,
// E_POINTER for a null out; otherwise the factory's result. *out is null on failure.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
