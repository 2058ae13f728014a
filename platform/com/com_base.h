// CComBase: the reference count and IUnknown of an object that implements one interface,
// for every COM class of this program (the bus objects and the router callback alike).
// The count is atomic, so references may be taken and dropped on any thread; Release at
// zero deletes the object through its virtual destructor. A new object starts with no
// reference: its maker takes the first one (a CComPtr, or QueryInterface for the caller).
#pragma once

#include <atomic>

#include "platform/com/unknown.h"

template <typename Interface, const IID* InterfaceId>
class CComBase : public Interface {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == *InterfaceId) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    // acq_rel: the deleting thread sees every write made before the other releases.
    const ULONG count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
  }

 protected:
  CComBase() = default;
  virtual ~CComBase() = default;
  CComBase(const CComBase&) = delete;
  CComBase& operator=(const CComBase&) = delete;

 private:
  std::atomic<ULONG> m_refCount{0};
};
