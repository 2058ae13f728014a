// MessageRouterWrapper: the controller's holder of the Message Router interface.
//
// Create, Release and the registration calls run on the window thread. SubmitMessage runs
// on the listener thread; the controller stops that thread before it releases the router,
// so the interface never goes away under a submit.
#pragma once

#include <cstdint>

#include "wire/router_interfaces.h"

class MessageRouterWrapper {
 public:
  MessageRouterWrapper() = default;
  // The interface is released by the controller's Shutdown, not here.
  ~MessageRouterWrapper() = default;
  MessageRouterWrapper(const MessageRouterWrapper&) = delete;
  MessageRouterWrapper& operator=(const MessageRouterWrapper&) = delete;

  // E_FAIL when an interface is held already; otherwise the creation's result.
  HRESULT Create();

  // E_FAIL with no interface (nothing is sent).
  HRESULT SubmitMessage(const std::uint8_t* message, std::int32_t length, std::int32_t reserved,
                        std::uint32_t processId);

  IMessageRouter* Get() const { return m_pRouter; }
  bool HasInterface() const { return m_pRouter != nullptr; }
  void Release();

 private:
  IMessageRouter* m_pRouter = nullptr;
};
