/*
 * Creates the router object, keeps the owning reference in m_pRouter and publishes plain pointers,
 * through which other threads submit and flush without a lock.
 */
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
    void* flush = nullptr;
    // A router without the flush interface is still a success: m_publishedFlush stays null and
    // FlushSubmitted does nothing.
    if (SUCCEEDED(m_pRouter->QueryInterface(IID_IMessageRouterFlush, &flush)) && flush != nullptr) {
      auto* flushInterface = static_cast<IMessageRouterFlush*>(flush);
      flushInterface->Release();  // m_pRouter's reference covers it
      m_publishedFlush.store(flushInterface, std::memory_order_release);
    }
    // Stored after the flush pointer, so a thread that finds the router here also finds its flush
    // interface.
    m_published.store(m_pRouter.Get(), std::memory_order_release);
  }
  return hr;
}

void MessageRouterWrapper::FlushSubmitted() {
  if (IMessageRouterFlush* flush = m_publishedFlush.load(std::memory_order_acquire)) flush->FlushSubmitted();
}

HRESULT MessageRouterWrapper::SubmitMessage(const std::uint8_t* message, std::int32_t length, std::int32_t reserved,
                                            std::uint32_t processId) {
  IMessageRouter* router = Get();
  if (router == nullptr) return E_FAIL;
  return router->SubmitMessage(message, length, reserved, processId);
}
