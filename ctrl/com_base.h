// CComBase: the reference count and IUnknown of an object that implements one interface.
// The count is a plain integer: the calls on one object never overlap (the router's
// delivery thread and the window thread take turns under the router's own lock); Release
// at zero deletes the object.
#pragma once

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
  ULONG AddRef() override { return ++m_refCount; }
  ULONG Release() override {
    const ULONG count = --m_refCount;
    if (count == 0) delete this;
    return count;
  }

 protected:
  CComBase() = default;
  virtual ~CComBase() = default;

 private:
  ULONG m_refCount = 0;
};
