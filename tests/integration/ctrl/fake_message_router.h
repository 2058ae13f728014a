// A Message Router that records what the controller hands it, for the checks the bus cannot
// show (the subscriber's process ID, the order of the subscribed IDs) and for failures the
// bus does not give on demand (RemoveMember refused). Registered in the class table under
// CLSID_MessageRouter in place of the bus class; its results are set by the test.
//
// Like the real router it holds a reference to a registered callback until a successful
// RemoveMember, and releases what it still holds when it goes. Calls may come from any
// thread (SubmitMessage from the listener thread); the recorded values are under m_lock.
// Header-only.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/com/class_table.h"
#include "wire/router_interfaces.h"

struct RouterCall {
  std::vector<std::uint8_t> message;  // AnnounceMessage and SubmitMessage
  std::int32_t length = 0;
  std::int32_t reserved = -1;
  std::vector<std::uint16_t> ids;  // RegisterForMessages
  std::int32_t count = -1;
  IMessageRouterCallback* callback = nullptr;
  std::uint32_t processId = 0xFFFFFFFF;
};

class CFakeMessageRouter final : public IMessageRouter {
 public:
  // With the test's one reference.
  static CFakeMessageRouter* Create() { return new CFakeMessageRouter(); }

  // Makes CoCreateInstance(CLSID_MessageRouter) hand out this object. The test keeps its
  // own reference while the class is registered.
  void RegisterAsRouterClass() {
    RegisterComClass(CLSID_MessageRouter, [this](REFIID iid, void** out) { return QueryInterface(iid, out); });
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMessageRouter) {
      *out = static_cast<IMessageRouter*>(this);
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

  HRESULT AnnounceMessage(const std::uint8_t* message, std::int32_t length, std::int32_t reserved,
                          std::uint32_t sender) override {
    std::lock_guard lock(m_lock);
    m_announced.push_back(MessageCall(message, length, reserved, sender));
    return m_announceResult;
  }
  HRESULT UnusedSlot4() override { return E_NOTIMPL; }
  HRESULT SubmitMessage(const std::uint8_t* message, std::int32_t length, std::int32_t reserved,
                        std::uint32_t sender) override {
    std::lock_guard lock(m_lock);
    m_submitted.push_back(MessageCall(message, length, reserved, sender));
    return S_OK;
  }
  HRESULT UnusedSlot6() override { return E_NOTIMPL; }
  HRESULT RegisterForMessages(const std::uint16_t* ids, std::int32_t count, IMessageRouterCallback* callback,
                              std::uint32_t subscriber) override {
    std::lock_guard lock(m_lock);
    RouterCall call;
    if (ids != nullptr && count > 0) call.ids.assign(ids, ids + count);
    call.count = count;
    call.callback = callback;
    call.processId = subscriber;
    m_registered.push_back(std::move(call));
    if (SUCCEEDED(m_registerResult) && callback != nullptr) {
      callback->AddRef();
      m_held.push_back(callback);
    }
    return m_registerResult;
  }
  HRESULT RemoveMember(IMessageRouterCallback* callback) override {
    IMessageRouterCallback* released = nullptr;
    HRESULT result;
    {
      std::lock_guard lock(m_lock);
      m_removed.push_back(callback);
      result = m_removeResult;
      if (SUCCEEDED(result)) {
        for (auto it = m_held.begin(); it != m_held.end(); ++it) {
          if (*it == callback) {
            released = *it;
            m_held.erase(it);
            break;
          }
        }
      }
    }
    if (released != nullptr) released->Release();
    return result;
  }

  void SetRegisterResult(HRESULT hr) { std::lock_guard lock(m_lock); m_registerResult = hr; }
  void SetAnnounceResult(HRESULT hr) { std::lock_guard lock(m_lock); m_announceResult = hr; }
  void SetRemoveResult(HRESULT hr) { std::lock_guard lock(m_lock); m_removeResult = hr; }

  std::vector<RouterCall> Registered() const { std::lock_guard lock(m_lock); return m_registered; }
  std::vector<RouterCall> Announced() const { std::lock_guard lock(m_lock); return m_announced; }
  std::vector<RouterCall> Submitted() const { std::lock_guard lock(m_lock); return m_submitted; }
  std::vector<IMessageRouterCallback*> Removed() const { std::lock_guard lock(m_lock); return m_removed; }
  // The callback the router still holds a reference to (the first registered), or null.
  IMessageRouterCallback* HeldCallback() const {
    std::lock_guard lock(m_lock);
    return m_held.empty() ? nullptr : m_held.front();
  }
  // The reference count: the test's reference and those of whoever holds the router.
  ULONG References() const { return m_refCount.load(); }

 private:
  CFakeMessageRouter() = default;

  static RouterCall MessageCall(const std::uint8_t* message, std::int32_t length, std::int32_t reserved,
                                std::uint32_t sender) {
    RouterCall call;
    if (message != nullptr && length > 0) call.message.assign(message, message + length);
    call.length = length;
    call.reserved = reserved;
    call.processId = sender;
    return call;
  }
  ~CFakeMessageRouter() {
    // Released on the thread that drops the last reference: the window thread in the tests,
    // where the callbacks live.
    for (IMessageRouterCallback* callback : m_held) callback->Release();
  }

  std::atomic<ULONG> m_refCount{1};
  mutable std::mutex m_lock;
  HRESULT m_registerResult = S_OK;
  HRESULT m_announceResult = S_OK;
  HRESULT m_removeResult = S_OK;
  std::vector<RouterCall> m_registered;
  std::vector<RouterCall> m_announced;
  std::vector<RouterCall> m_submitted;
  std::vector<IMessageRouterCallback*> m_removed;
  std::vector<IMessageRouterCallback*> m_held;
};
