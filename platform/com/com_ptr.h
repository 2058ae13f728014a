// CComPtr: owns one reference of a COM interface, so nobody calls AddRef/Release by hand.
#pragma once

#include <utility>

#include "platform/com/unknown.h"

template <typename T>
class CComPtr {
 public:
  CComPtr() = default;
  // Takes a new reference to p.
  explicit CComPtr(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  CComPtr(const CComPtr& other) : CComPtr(other.m_p) {}
  CComPtr(CComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  CComPtr& operator=(CComPtr other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }
  ~CComPtr() { Release(); }

  // Adopts a reference that the caller already owns (an out-parameter's).
  static CComPtr Attach(T* p) {
    CComPtr ptr;
    ptr.m_p = p;
    return ptr;
  }
  T* Detach() { return std::exchange(m_p, nullptr); }

  void Release() {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }

  // For out-parameters: releases what is held, returns the slot to fill.
  T** Receive() {
    Release();
    return &m_p;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};
