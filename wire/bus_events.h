// What the bus connection of the Message Router and the Error Monitor does, as the bus layer
// tells the one watcher that the program registers (SetBusEventSink in platform/bus). The
// servers are named without credentials. Each call runs on a thread of the bus client, one
// at a time; an implementation must not block on another thread (it may report and post).
#pragma once

class IBusEvents {
 public:
  // The bus was unreachable when the first object was to be made and has now been reached:
  // a creation made from now on gets an object.
  virtual void OnBusJoined(const char* server) = 0;
  // The connection to server is lost; the client keeps trying.
  virtual void OnBusLost(const char* server) = 0;
  // The connection is back, to the server it was lost from.
  virtual void OnBusReconnected(const char* server) = 0;
  // The connection is back, to another server of the list or the cluster than before.
  virtual void OnBusMoved(const char* fromServer, const char* toServer) = 0;

 protected:
  ~IBusEvents() = default;
};
