/*
 * Folds the client's statuses into a few HRESULTs by kind of failure; the mapping is many to one,
 * so the original status cannot be recovered.
 */
#include "platform/bus/nats_handles.h"

HRESULT HresultFromNatsStatus(natsStatus status) {
  switch (status) {
    case NATS_OK:
      return S_OK;
    case NATS_NO_RESPONDERS:
      return CO_E_SERVER_EXEC_FAILURE;
    case NATS_TIMEOUT:
      return RPC_E_TIMEOUT;
    // A closed connection and one not yet made give the same code: callers cannot tell them apart
    // by it.
    case NATS_CONNECTION_CLOSED:
    case NATS_CONNECTION_DISCONNECTED:
    case NATS_NO_SERVER:
    case NATS_STALE_CONNECTION:
    case NATS_IO_ERROR:
    case NATS_INSUFFICIENT_BUFFER:  // the reconnect buffer is full: the bus is away too long
    case NATS_NOT_YET_CONNECTED:
      return RPC_E_DISCONNECTED;
    case NATS_NO_MEMORY:
      return E_OUTOFMEMORY;
    case NATS_MAX_PAYLOAD:
    case NATS_INVALID_ARG:
    case NATS_INVALID_SUBJECT:
      return E_INVALIDARG;
    // Any status not listed still comes out as a failure, never as S_OK.
    default:
      return E_FAIL;
  }
}
