// The Message Router object: IMessageRouter over the bus (subjects and headers in
// bus_wire.h). Made by the class factory of bus_classes.cpp; every method is safe to call
// from any thread, and the reference count (CComBase) is atomic. The object holds the shared
// bus connection and its registrations; releasing the last reference closes the
// registrations (as RemoveMember would) before the object goes.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/bus/bus_connection.h"
#include "platform/bus/msg_disposal.h"
#include "platform/bus/publication_lane.h"
#include "platform/bus/publish_flusher.h"
#include "platform/bus/reused_publications.h"
#include "platform/bus/router_registration.h"
#include "platform/com/apartment.h"
#include "platform/com/com_base.h"
#include "wire/router_interfaces.h"

class CBusMessageRouter final : public CComBase<IMessageRouterFlush, &IID_IMessageRouter> {
 public:
  // IMessageRouter and IMessageRouterFlush (the same object, one vtable).
  HRESULT QueryInterface(REFIID iid, void** out) override;

  // The interface iid of a new object in *out, with one reference.
  static HRESULT Create(std::shared_ptr<BusConnection> bus, REFIID iid, void** out);

  HRESULT AnnounceMessage(const std::uint8_t* message, std::int32_t length, std::int32_t reserved,
                          std::uint32_t senderProcessId) override;
  HRESULT UnusedSlot4() override { return E_NOTIMPL; }
  HRESULT SubmitMessage(const std::uint8_t* message, std::int32_t length, std::int32_t reserved,
                        std::uint32_t senderProcessId) override;
  HRESULT UnusedSlot6() override { return E_NOTIMPL; }
  // CO_E_NOTINITIALIZED on a thread without an apartment. Deliveries run on the bus client's
  // delivery thread, one at a time and in the bus's order (router_registration.h).
  HRESULT RegisterForMessages(const std::uint16_t* ids, std::int32_t count, IMessageRouterCallback* callback,
                              std::uint32_t subscriberProcessId) override;
  // Removes every registration of callback; CONNECT_E_NOCONNECTION when there is none.
  HRESULT RemoveMember(IMessageRouterCallback* callback) override;
  // Has the submissions and announcements made so far written to the bus now (publish_flusher.h);
  // nothing when none was made since the last call.
  HRESULT FlushSubmitted() override;

 private:
  explicit CBusMessageRouter(std::shared_ptr<BusConnection> bus);
  ~CBusMessageRouter() override;

  HRESULT Publish(const std::uint8_t* message, std::int32_t length, std::uint32_t sender, const char* call);
  HRESULT Published(natsStatus s);

  const std::shared_ptr<BusConnection> m_bus;
  CNatsMsgDisposal m_disposal;  // the published messages, given back a batch at a time
  std::mutex m_reusedLock;       // held while a kept message is written over and published
  CReusedPublications m_reused{m_disposal};  // under m_reusedLock
  std::atomic<bool> m_unflushed{false};  // published since the last FlushSubmitted
  CPublicationLane m_lane{m_bus};  // where the publications go out
  CPublishFlusher m_flusher{m_lane};
  std::mutex m_registrationsLock;  // guards m_registrations
  std::vector<std::shared_ptr<RouterRegistration>> m_registrations;
};
