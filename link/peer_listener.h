// CPeerListener: the inbound side of the Tavelo link. It listens on 127.0.0.1 for the one
// connection that Tavelo opens back to this station, serves one connection at a time,
// receives the stream in chunks of up to 50000 bytes, reports each chunk's size, and hands
// every whole message to the handler (through CMessageSplitter) on its own thread.
//
// Threads: Open, Start and Stop are called on the window thread; the handler and the
// listener's reports run on the listener thread. Open comes before the request message goes
// out (Tavelo's connect-back then waits in the backlog), Start after it. Stop shuts the
// sockets down, so that a blocked accept or receive returns at once, and joins the thread;
// the handler's current call is the only thing it waits for.
//
// Accepted connections use TCP keepalive (kAcceptedKeepalive): a Tavelo that vanished
// without a close (its host gone, a cable pulled) would otherwise hold the one connection
// served at a time, and so the listener, for good.
//
// What the handler needs of its thread (the controller's handler calls the Message Router,
// so the controller enters an apartment) is set up by the owner through a ThreadScope that
// runs the thread's whole body.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "link/message_splitter.h"
#include "platform/net/socket.h"
#include "platform/net/tcp.h"
#include "wire/reporter.h"

// A dead Tavelo is found within 10 s + 5 x 4 s = 30 s of silence, after which the receive
// fails and the next connection is accepted. Tavelo may rightly stay silent for long, so
// the probes, not the silence, decide.
inline constexpr TcpKeepalive kAcceptedKeepalive{std::chrono::seconds(10), std::chrono::seconds(4), 5};

class CPeerListener {
 public:
  // Runs body, the listener thread's whole life, on that thread; empty: body runs bare.
  using ThreadScope = std::function<void(const std::function<void()>& body)>;
  // Called on the listener thread after the messages of a receive have been handed on, when
  // no more bytes wait on the connection (the next receive would block): what the handler
  // has sent on is all there is for now, so a sink that gathers may let it go.
  using DrainedHandler = std::function<void()>;

  // reporter must outlive the listener.
  CPeerListener(IReporter& reporter, std::string address, std::uint16_t port, PeerMessageHandler handler,
                ThreadScope threadScope = {}, DrainedHandler drained = {});
  ~CPeerListener();
  CPeerListener(const CPeerListener&) = delete;
  CPeerListener& operator=(const CPeerListener&) = delete;

  // Creates, binds and listens. False after a reported socket or bind failure, or a
  // listen failure (no report). Window thread, once.
  bool Open();

  // Starts the listener thread. False only when the thread cannot be created; without an
  // open listening socket no thread is needed and the result is true (the inbound side
  // simply stays closed, as after a failed bind). Window thread, once, after Open.
  bool Start();

  // Ends the thread and closes the listening socket. Window thread; idempotent.
  void Stop();

  // The port the listening socket is bound to (a port of 0 is given one by the system);
  // 0 when not open. Window thread.
  std::uint16_t BoundPort() const;

 private:
  void Run(const std::stop_token& stop);
  void Accept(const std::stop_token& stop);
  // Serves one accepted connection until it closes or Stop is called.
  void Serve(const CSocket& connection, std::uint8_t* buffer, CMessageSplitter& splitter, const std::stop_token& stop);
  bool Publish(const CSocket& connection, const std::stop_token& stop);
  void Unpublish();

  IReporter& m_reporter;
  const std::string m_address;
  const std::uint16_t m_port;
  PeerMessageHandler m_handler;
  const ThreadScope m_threadScope;
  const DrainedHandler m_drained;
  // Created by Open; shut down by Stop while the thread may block in accept on it, and
  // closed only after the join.
  CSocket m_listenSocket;

  // The descriptor of the connection being served, so that Stop can shut it down; cleared
  // before the thread closes it, so Stop never touches a closed number.
  std::mutex m_connectionLock;
  int m_connectionFd = -1;

  std::mutex m_waitLock;
  std::condition_variable_any m_wake;
  std::jthread m_thread;  // last: stopped before the members it uses go away
};
