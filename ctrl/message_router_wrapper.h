// MessageRouterWrapper: the controller's holder of the Message Router interface.
//
// Create, Release and the registration calls run on the window thread. SubmitMessage runs
// on the listener thread; the controller stops that thread before it releases the router,
// so the interface never goes away under a submit.
#pragma once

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

  // E_FAIL with no interface (nothing is sent).
  HRESULT SubmitMessage(const std::uint8_t* message, std::int32_t length, std::int32_t reserved,
                        std::uint32_t processId);

  IMessageRouter* Get() const { return m_pRouter.Get(); }
  bool HasInterface() const { return static_cast<bool>(m_pRouter); }
  void Release() { m_pRouter.Release(); }

 private:
  CComPtr<IMessageRouter> m_pRouter;
};
