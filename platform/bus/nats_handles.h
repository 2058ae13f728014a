// Owners for the NATS client's handles, each destroyed with its own _Destroy, and the one
// place where a NATS status becomes an HRESULT. For platform/bus, the tools and the tests;
// the core never includes this file.
#pragma once

#include <nats/nats.h>

#include <memory>

#include "platform/com/hresult.h"

struct NatsOptionsDeleter {
  void operator()(natsOptions* p) const { natsOptions_Destroy(p); }
};
struct NatsConnectionDeleter {
  void operator()(natsConnection* p) const { natsConnection_Destroy(p); }
};
struct NatsSubscriptionDeleter {
  void operator()(natsSubscription* p) const { natsSubscription_Destroy(p); }
};
struct NatsMsgDeleter {
  void operator()(natsMsg* p) const { natsMsg_Destroy(p); }
};

using NatsOptionsPtr = std::unique_ptr<natsOptions, NatsOptionsDeleter>;
using NatsConnectionPtr = std::unique_ptr<natsConnection, NatsConnectionDeleter>;
using NatsSubscriptionPtr = std::unique_ptr<natsSubscription, NatsSubscriptionDeleter>;
using NatsMsgPtr = std::unique_ptr<natsMsg, NatsMsgDeleter>;

// NATS_OK -> S_OK; no responder -> CO_E_SERVER_EXEC_FAILURE (nobody serves the subject);
// timeout -> RPC_E_TIMEOUT; a lost or closed connection, and a reconnect buffer that is
// full -> RPC_E_DISCONNECTED; NATS_NO_MEMORY -> E_OUTOFMEMORY; a payload above the
// server's maximum or a bad argument -> E_INVALIDARG; anything else -> E_FAIL.
HRESULT HresultFromNatsStatus(natsStatus status);
