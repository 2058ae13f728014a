#include "ctrl/message_router_wrapper.h"

#include "platform/com/class_table.h"

HRESULT MessageRouterWrapper::Create() {
  if (m_pRouter != nullptr) return E_FAIL;
  IMessageRouter* router = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_MessageRouter, nullptr, CLSCTX_LOCAL_SERVER, IID_IMessageRouter,
                                      reinterpret_cast<void**>(&router));
  if (SUCCEEDED(hr)) m_pRouter = router;
  return hr;
}

HRESULT MessageRouterWrapper::SubmitMessage(const std::uint8_t* message, std::int32_t length, std::int32_t reserved,
                                            std::uint32_t processId) {
  if (m_pRouter == nullptr) return E_FAIL;
  return m_pRouter->SubmitMessage(message, length, reserved, processId);
}

void MessageRouterWrapper::Release() {
  if (m_pRouter != nullptr) {
    m_pRouter->Release();
    m_pRouter = nullptr;
  }
}
