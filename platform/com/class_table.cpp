#include "platform/com/class_table.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

struct ClassEntry {
  CLSID clsid;
  ComClassFactory factory;
};

// A handful of classes at most, so a vector searched in order does.
struct ClassTable {
  std::mutex lock;
  std::vector<ClassEntry> entries;  // under lock
};

ClassTable& Table() {
  static ClassTable table;
  return table;
}

}  // namespace

void RegisterComClass(REFCLSID clsid, ComClassFactory factory) {
  if (!factory) {
    UnregisterComClass(clsid);
    return;
  }
  ClassTable& table = Table();
  std::lock_guard lock(table.lock);
  for (ClassEntry& entry : table.entries) {
    if (entry.clsid == clsid) {
      entry.factory = std::move(factory);
      return;
    }
  }
  table.entries.push_back({clsid, std::move(factory)});
}

void UnregisterComClass(REFCLSID clsid) {
  ComClassFactory removed;  // destroyed after the lock is released
  ClassTable& table = Table();
  std::lock_guard lock(table.lock);
  for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
    if (it->clsid == clsid) {
      removed = std::move(it->factory);
      table.entries.erase(it);
      return;
    }
  }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD /*context*/, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;

  ComClassFactory factory;
  {
    ClassTable& table = Table();
    std::lock_guard lock(table.lock);
    for (const ClassEntry& entry : table.entries) {
      if (entry.clsid == clsid) {
        factory = entry.factory;
        break;
      }
    }
  }
  if (!factory) return REGDB_E_CLASSNOTREG;

  // Run unlocked: a factory may take its time (the bus objects connect), and it may
  // itself create objects.
  const HRESULT hr = factory(iid, out);
  if (FAILED(hr)) *out = nullptr;
  return hr;
}
