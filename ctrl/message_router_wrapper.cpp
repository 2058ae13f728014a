#include "ctrl/message_router_wrapper.h"

#include <utility>

#include "platform/com/class_table.h"

HRESULT MessageRouterWrapper::Create() {
  if (m_pRouter) return E_FAIL;
  CComPtr<IMessageRouter> router;
  const HRESULT hr =
      CoCreateInstance(CLSID_MessageRouter, nullptr, CLSCTX_LOCAL_SERVER, IID_IMessageRouter, router.ReceiveVoid());
  if (SUCCEEDED(hr)) {
    m_pRouter = std::move(router);
    m_published.store(m_pRouter.Get(), std::memory_order_release);
  }
  return hr;
}

HRESULT MessageRouterWrapper::SubmitMessage(const std::uint8_t* message, std::int32_t length, std::int32_t reserved,
                                            std::uint32_t processId) {
  IMessageRouter* router = Get();
  if (router == nullptr) return E_FAIL;
  return router->SubmitMessage(message, length, reserved, processId);
}
