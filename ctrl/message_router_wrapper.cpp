#include "ctrl/message_router_wrapper.h"

#include <utility>

#include "platform/com/class_table.h"

HRESULT MessageRouterWrapper::Create() {
  if (m_pRouter) return E_FAIL;
  CComPtr<IMessageRouter> router;
  const HRESULT hr =
      CoCreateInstance(CLSID_MessageRouter, nullptr, CLSCTX_LOCAL_SERVER, IID_IMessageRouter, router.ReceiveVoid());
  if (SUCCEEDED(hr)) m_pRouter = std::move(router);
  return hr;
}

HRESULT MessageRouterWrapper::SubmitMessage(const std::uint8_t* message, std::int32_t length, std::int32_t reserved,
                                            std::uint32_t processId) {
  if (!m_pRouter) return E_FAIL;
  return m_pRouter->SubmitMessage(message, length, reserved, processId);
}
