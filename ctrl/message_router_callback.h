// CMessageRouterCallback<T>: the object that the Message Router calls for each delivered
// message; it forwards to its owner's OnRouterMessage, a drop notice to its owner's
// OnRouterDrops, and a batch's begin and end to OnRouterBatchBegin and OnRouterBatchEnd. Create hands its owner the first reference, in a CComPtr.
//
// Threads: the router calls it on its delivery thread, one call at a time. SetOwner may be
// called from another thread: once SetOwner(nullptr) returns, no call is running on the old
// owner nor reaches it later (it waits for a call in progress; from within a call it does not).
#pragma once

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "platform/com/com_base.h"
#include "platform/com/com_ptr.h"
#include "wire/router_interfaces.h"

template <typename T>
class CMessageRouterCallback : public CComBase<IMessageRouterBatchCallback, &IID_IMessageRouterBatchCallback> {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out != nullptr && iid == IID_IMessageRouterCallback) {
      *out = static_cast<IMessageRouterCallback*>(this);
      AddRef();
      return S_OK;
    }
    return CComBase::QueryInterface(iid, out);
  }

  // The one reference of the creator; null when memory runs out.
  static CComPtr<CMessageRouterCallback> Create() {
    return CComPtr<CMessageRouterCallback>(new (std::nothrow) CMessageRouterCallback());
  }

  void SetOwner(T* owner) {
    std::unique_lock lock(m_ownerLock);
    m_pOwner = owner;
    if (m_inCall && m_callThread != std::this_thread::get_id()) {
      m_callEnded.wait(lock, [this] { return !m_inCall; });
    }
  }
  T* Owner() const {
    std::lock_guard lock(m_ownerLock);
    return m_pOwner;
  }

  HRESULT OnMessage(const std::uint8_t* message, std::uint32_t byteCount, std::uint32_t id, std::uint32_t sender,
                    std::uint32_t reserved) override {
    CallScope call(*this);
    if (call.owner != nullptr) call.owner->OnRouterMessage(message, byteCount, id, sender, reserved);
    return S_OK;
  }
  HRESULT OnNotification(std::uint32_t code, std::uint32_t value) override {
    if (code != kRouterNotificationMessagesDropped) return S_OK;
    CallScope call(*this);
    if (call.owner != nullptr) call.owner->OnRouterDrops(value);
    return S_OK;
  }
  HRESULT OnBatchBegin(std::uint32_t count) override {
    CallScope call(*this);
    if (call.owner != nullptr) call.owner->OnRouterBatchBegin(count);
    return S_OK;
  }
  HRESULT OnBatchEnd() override {
    CallScope call(*this);
    if (call.owner != nullptr) call.owner->OnRouterBatchEnd();
    return S_OK;
  }

 private:
  CMessageRouterCallback() = default;

  // The owner for one call, held until the call has left (however it leaves).
  struct CallScope {
    explicit CallScope(CMessageRouterCallback& self) : self(self), owner(self.BeginCall()) {}
    ~CallScope() {
      if (owner != nullptr) self.EndCall();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    CMessageRouterCallback& self;
    T* const owner;
  };

  T* BeginCall() {
    std::lock_guard lock(m_ownerLock);
    if (m_pOwner == nullptr) return nullptr;
    m_inCall = true;
    m_callThread = std::this_thread::get_id();
    return m_pOwner;
  }
  void EndCall() {
    {
      std::lock_guard lock(m_ownerLock);
      m_inCall = false;
    }
    m_callEnded.notify_all();
  }

  mutable std::mutex m_ownerLock;  // guards m_pOwner, m_inCall, m_callThread
  std::condition_variable m_callEnded;
  T* m_pOwner = nullptr;
  bool m_inCall = false;
  std::thread::id m_callThread;
};
