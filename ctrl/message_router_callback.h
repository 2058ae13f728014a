// CMessageRouterCallback<T>: the object that the Message Router calls for each delivered
// message; it forwards to its owner's OnRouterMessage. Created with one reference (the
// owner's). Runs on the window thread, where the router's deliveries arrive.
#pragma once

#include <new>

#include "ctrl/com_base.h"
#include "wire/router_interfaces.h"

template <typename T>
class CMessageRouterCallback : public CComBase<IMessageRouterCallback, &IID_IMessageRouterCallback> {
 public:
  // The one reference of the creator; null when memory runs out.
  static CMessageRouterCallback* Create() {
    auto* callback = new (std::nothrow) CMessageRouterCallback();
    if (callback != nullptr) callback->AddRef();
    return callback;
  }

  void SetOwner(T* owner) { m_pOwner = owner; }
  T* Owner() const { return m_pOwner; }

  HRESULT OnMessage(const std::uint8_t* message, std::uint32_t byteCount, std::uint32_t id, std::uint32_t sender,
                    std::uint32_t reserved) override {
    if (m_pOwner != nullptr) m_pOwner->OnRouterMessage(message, byteCount, id, sender, reserved);
    return S_OK;
  }
  HRESULT OnNotification(std::uint32_t, std::uint32_t) override { return S_OK; }

 private:
  CMessageRouterCallback() = default;
  T* m_pOwner = nullptr;
};
