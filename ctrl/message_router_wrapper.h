// MessageRouterWrapper: the controller's holder of the Message Router interface.
//
// Create, Release and the registration calls run on the window thread. SubmitMessage runs
// on the listener thread; the controller stops that thread before it releases the router,
// so the interface never goes away under a submit. The interface may come after the
// listener has started (a bus that is joined late): other threads read it through an atomic
// pointer that is published only once the holder owns the whole object.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com/com_ptr.h"
#include "wire/router_interfaces.h"

class MessageRouterWrapper {
 public:
  MessageRouterWrapper() = default;
  // The controller's Shutdown releases the interface; by then the holder is empty.
  ~MessageRouterWrapper() = default;
  MessageRouterWrapper(const MessageRouterWrapper&) = delete;
  MessageRouterWrapper& operator=(const MessageRouterWrapper&) = delete;

  // E_FAIL when an interface is held already; otherwise the creation's result.
  HRESULT Create();

  // E_FAIL with no interface (nothing is sent). Any thread.
  HRESULT SubmitMessage(const std::uint8_t* message, std::int32_t length, std::int32_t reserved,
                        std::uint32_t processId);

  // Lets the router write what has been submitted now (IMessageRouterFlush), when it
  // gathers submissions; nothing otherwise, or with no interface. Any thread.
  void FlushSubmitted();

  // Any thread.
  IMessageRouter* Get() const { return m_published.load(std::memory_order_acquire); }
  bool HasInterface() const { return Get() != nullptr; }
  void Release() {
    m_publishedFlush.store(nullptr, std::memory_order_release);
    m_published.store(nullptr, std::memory_order_release);
    m_pRouter.Release();
  }

 private:
  CComPtr<IMessageRouter> m_pRouter;  // the owner; window thread
  std::atomic<IMessageRouter*> m_published{nullptr};
  // The same object's IMessageRouterFlush, or null; covered by m_pRouter's reference.
  std::atomic<IMessageRouterFlush*> m_publishedFlush{nullptr};
};
