// What the connection of the bus classes does, told to the program's watcher
// (SetBusEventSink in bus_classes.h): the late first connect, each loss, each reconnect and
// each move to another server, every server named without its credentials.
//
// The NATS callbacks run on the client's callback thread; the watcher is called there, under
// a lock that SetBusEventSink takes too, so that a watcher once replaced is neither running
// nor called again. The state is the process's, like the class table's.
#pragma once

#include <nats/nats.h>

#include <string>

// Sets the callbacks on options. joinLate: the first connect may come later than the
// natsConnection_Connect call (the client's retry on a failed connect), and its coming is
// told as OnBusJoined.
natsStatus InstallConnectionEvents(natsOptions* options, bool joinLate);

// A connection that connected within natsConnection_Connect: its server, for the events that
// follow. joinLate as given to InstallConnectionEvents: a connection meant to join late that
// found its server at once (it came between two attempts) is told as joined all the same,
// since the client calls no connected callback then. The watcher must not create bus objects
// from within its call (it may be called from within a creation).
void NoteConnectionMade(natsConnection* connection, bool joinLate);

// The server the connection is connected to now, without credentials; "" when none.
std::string ConnectedServer(natsConnection* connection);
// The same with any user, password or token the URL was given with, for a sibling connection
// to that one server; never for a log.
std::string ConnectedServerUrl(natsConnection* connection);

// Told of one connection's losses and returns, ahead of the program's watcher, on the
// client's callback thread: it must not wait, and must not watch or unwatch from within.
// The client runs the loss callback before its first attempt at another server, so a watcher
// hears of a loss before the connection can have moved.
class IConnectionWatch {
 public:
  // Lost (the client now reconnects), or closed for good.
  virtual void OnConnectionLost() = 0;
  // Connected again, to the same server or another.
  virtual void OnConnectionBack() = 0;

 protected:
  ~IConnectionWatch() = default;
};

// Adds watch for the events of connection, which must have been made with
// BusOptions::reportConnectionEvents. Any thread.
void WatchConnection(natsConnection* connection, IConnectionWatch* watch);
// Removes it; once this returns, watch is neither running nor called again. Any thread but
// the client's callback thread.
void UnwatchConnection(natsConnection* connection, IConnectionWatch* watch);
