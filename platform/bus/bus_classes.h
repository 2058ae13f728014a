// The Message Router and the Error Monitor as classes of the COM class table, backed by the
// bus. After RegisterBusClasses, CoCreateInstance(CLSID_MessageRouter or CLSID_ErrorMonitor)
// makes an object that speaks the bus conventions of bus_wire.h.
//
// Connection: one per process, shared by every bus object, made by the first CoCreateInstance
// and kept while the registration or any object lives. No bus at creation ->
// CO_E_SERVER_EXEC_FAILURE within BusOptions::connectTimeout per listed server; a later
// creation tries again. With BusOptions::retryFirstConnect the failed creation leaves a
// connection that goes on trying: later creations fail at once (CO_E_SERVER_EXEC_FAILURE)
// until it has connected, which the watcher hears as OnBusJoined, and then get objects on it.
// The connection's losses, reconnects and moves go to the watcher too.
//
// Results of the objects' calls (all objects are safe to call from any thread):
//   E_INVALIDARG          a null pointer, a negative count or length, a message shorter than
//                         its 4-byte header, a payload above the server's maximum, a member
//                         name with control bytes
//   CO_E_NOTINITIALIZED   RegisterForMessages on a thread without an apartment
//   CONNECT_E_NOCONNECTION RemoveMember of a callback that is not registered
//   CO_E_SERVER_EXEC_FAILURE AddMember with no Error Monitor answering on the bus
//   RPC_E_TIMEOUT         AddMember not answered within 1 s
//   RPC_E_DISCONNECTED    the bus is away and the client can buffer no more (or, for
//                         AddMember, the bus is away at all)
//   E_NOTIMPL             the unused slots
// A publish that the client buffers while it reconnects succeeds and is sent on reconnect.
#pragma once

#include <chrono>
#include <string>

#include "platform/bus/bus_options.h"
#include "platform/com/hresult.h"
#include "wire/bus_events.h"

// Registers both classes with these options, replacing an earlier registration (objects that
// exist keep their connection). Safe from any thread. Always S_OK today; no connection is made.
HRESULT RegisterBusClasses(const BusOptions& options);

// Removes both classes; the connection closes when the last object is released.
void UnregisterBusClasses();

// The server that the registered classes' connection is connected to now, without
// credentials; "" while none is (no connection yet, or the client is reconnecting). Safe
// from any thread.
std::string BusClassesServer();

// The client's words for the last failed connect of the registered classes ("" if none), for
// a log line next to CO_E_SERVER_EXEC_FAILURE. Safe from any thread.
std::string BusConnectErrorText();

// For a program that is ending: every bus connection of the process that is connected is
// flushed, all at once on threads of their own, each waiting at most `bound` for its server
// to confirm; one whose server does not (stopped, hung, cut off) is closed at once, so that
// nothing after this waits for it: its unsent publishes are given up, and every later call
// on it fails at once. Returns how many were closed. Any thread; blocks for about `bound`
// (plus, for a connection whose write is in progress, what is left of its write deadline).
int SettleBusConnectionsForExit(std::chrono::milliseconds bound);

// The one watcher of the bus classes' connection (null for none), called on the bus client's
// threads (wire/bus_events.h). Once this returns, the old watcher is neither running nor
// called again, so its owner may go. Safe from any thread but the watcher's own calls.
void SetBusEventSink(IBusEvents* sink);
