/*
 * Sends router messages out over the bus and keeps the registrations that receive them. Both
 * sending calls meet in Publish, which takes the message id from the header to build the subject
 * and hands the publication to m_lane; a success sets m_unflushed, which FlushSubmitted takes as
 * its cue to ask for a flush. Registrations join m_registrations once subscribed and leave it
 * under its lock, but are closed after that lock is released, in RemoveMember as in the
 * destructor.
 */
#include "platform/bus/message_router.h"

#include <charconv>
#include <new>

#include "platform/bus/bus_classes.h"
#include "platform/bus/bus_wire.h"
#include "platform/bus/prepared_header_msg.h"
#include "platform/com/com_ptr.h"
#include "wire/message_header.h"

HRESULT CBusMessageRouter::Create(std::shared_ptr<BusConnection> bus, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  auto* router = new (std::nothrow) CBusMessageRouter(std::move(bus));
  if (router == nullptr) return E_OUTOFMEMORY;
  // The holder's reference keeps the object through the query and frees it when the
  // query fails.
  const CComPtr<CBusMessageRouter> holder(router);
  return holder->QueryInterface(iid, out);
}

CBusMessageRouter::CBusMessageRouter(std::shared_ptr<BusConnection> bus) : m_bus(std::move(bus)) {}

HRESULT CBusMessageRouter::QueryInterface(REFIID iid, void** out) {
  // The base is given only IID_IMessageRouter, so the flush interface is answered here.
  if (out != nullptr && iid == IID_IMessageRouterFlush) {
    *out = static_cast<IMessageRouterFlush*>(this);
    AddRef();
    return S_OK;
  }
  return CComBase::QueryInterface(iid, out);
}

HRESULT CBusMessageRouter::FlushSubmitted() {
  // Reads and clears the flag in one step, so two callers at once make one request for the same
  // publications; one published after the exchange sets the flag again for the next call.
  if (m_unflushed.exchange(false, std::memory_order_relaxed)) m_flusher.Request();
  return S_OK;
}

CBusMessageRouter::~CBusMessageRouter() {
  std::vector<std::shared_ptr<RouterRegistration>> registrations;
  {
    std::lock_guard lock(m_registrationsLock);
    registrations.swap(m_registrations);
  }
  for (auto& registration : registrations) registration->Close();
}

HRESULT CBusMessageRouter::AnnounceMessage(const std::uint8_t* message, std::int32_t length, std::int32_t,
                                           std::uint32_t senderProcessId) {
  return Publish(message, length, senderProcessId, kCallAnnounce);
}

HRESULT CBusMessageRouter::SubmitMessage(const std::uint8_t* message, std::int32_t length, std::int32_t,
                                         std::uint32_t senderProcessId) {
  return Publish(message, length, senderProcessId, kCallSubmit);
}

HRESULT CBusMessageRouter::Publish(const std::uint8_t* message, std::int32_t length, std::uint32_t sender,
                                   const char* call) {
  // The size is cast to signed so that a negative length compares as smaller and is refused; the
  // lower bound also ensures a whole header is there to read.
  if (message == nullptr || length < static_cast<std::int32_t>(kMessageHeaderSize) || length > m_bus->MaxPayload()) {
    return E_INVALIDARG;
  }
  std::uint16_t id = ReadMessageHeader(message).id;

  char subject[kRouterSubjectBufferSize];
  char senderText[16];
  // The largest sender, 4294967295, has 10 digits, so 16 chars are enough. to_chars writes no
  // terminator: the view's length comes from the end pointer, 4 for sender 1234.
  const char* senderEnd = std::to_chars(senderText, senderText + sizeof senderText, sender).ptr;
  const HeaderField headers[] = {{kSenderHeader, std::string_view(senderText, senderEnd - senderText)},
                                 {kCallHeader, call}};
  const char* const subjectText = FormatRouterSubject(id, subject);
  const char* const payload = reinterpret_cast<const char*>(message);
  {
    // A kept message is written over and then published, by one caller at a time; a caller
    // that finds another at it makes a message of its own rather than wait.
    std::unique_lock reuse(m_reusedLock, std::try_to_lock);
    natsMsg* kept = nullptr;
    if (reuse.owns_lock()) {
      // Three outcomes: a kept message is published and its status returned; an error is returned
      // at once; success with kept still null falls through to a message made below.
      natsStatus s = m_reused.Find(subjectText, headers, payload, length, &kept);
      if (s == NATS_OK && kept != nullptr) s = m_lane.Publish(kept);
      if (s != NATS_OK || kept != nullptr) return Published(s);
    }
  }
  NatsMsgPtr msg;
  natsStatus s = CreateMsgWithHeaders(subjectText, headers, payload, length, &msg);
  if (s == NATS_OK) s = m_lane.Publish(msg.get());
  // msg still owns the message after the lane has had it, so it is given up here whether or not
  // publishing succeeded.
  m_disposal.Dispose(std::move(msg));
  return Published(s);
}

HRESULT CBusMessageRouter::Published(natsStatus s) {
  // A failure leaves the flag as it was, since earlier publications may still await a flush.
  if (s == NATS_OK) m_unflushed.store(true, std::memory_order_relaxed);
  return HresultFromNatsStatus(s);
}

HRESULT CBusMessageRouter::RegisterForMessages(const std::uint16_t* ids, std::int32_t count,
                                               IMessageRouterCallback* callback, std::uint32_t) {
  if (ids == nullptr || count < 0 || callback == nullptr) return E_INVALIDARG;
  // Like any COM call, registering needs an initialised caller; the deliveries themselves run
  // on the bus client's delivery thread, not in the caller's apartment.
  if (!CurrentApartment()) return CO_E_NOTINITIALIZED;

  std::shared_ptr<RouterRegistration> registration;
  try {
    const BusOptions& options = m_bus->Options();
    const PendingLimits limits{options.pendingMessagesPerSubscription, options.pendingBytesPerSubscription,
                               options.pendingBytesBehindFullBacklog, options.routerBacklogMessages,
                               options.routerBacklogBytes,           options.routerBytesRead};
    registration = std::make_shared<RouterRegistration>(callback, limits);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = registration->Subscribe(m_bus->Get(), ids, count);
  // A registration that could not subscribe is closed and never listed, so RemoveMember cannot
  // find it.
  if (FAILED(hr)) {
    registration->Close();
    return hr;
  }
  std::lock_guard lock(m_registrationsLock);
  m_registrations.push_back(std::move(registration));
  return S_OK;
}

HRESULT CBusMessageRouter::RemoveMember(IMessageRouterCallback* callback) {
  if (callback == nullptr) return E_INVALIDARG;
  std::vector<std::shared_ptr<RouterRegistration>> removed;
  {
    std::lock_guard lock(m_registrationsLock);
    auto it = m_registrations.begin();
    while (it != m_registrations.end()) {
      // The search goes on after a match, as one callback may have registered several times. The
      // pointer is moved out before the erase, so the registration is not destroyed under the
      // lock.
      if ((*it)->Identity() == callback) {
        removed.push_back(std::move(*it));
        it = m_registrations.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (removed.empty()) return CONNECT_E_NOCONNECTION;
  // Outside the lock: Close may wait for a delivery that itself calls into this router.
  for (auto& registration : removed) registration->Close();
  return S_OK;
}
