// CPeerLink: the outbound TCP connection to Tavelo. ConnectToPeer opens it (five attempts,
// a pause after each failed one) and introduces the station with
// C_MSG_ID_TAVELO_REQUEST_MESSAGE; SendToPeer writes one framed block whole.
//
// Threads: ConnectToPeer runs once, on the window thread, before the worker threads
// exist. SendToPeer may be called from any thread; m_sendLock is held for the whole call
// (reconnect and every send of the block), so blocks from different threads never
// interleave on the stream and nobody sees m_peerSocket while a reconnect replaces it.
// Interrupt and Close are safe from any thread.
//
// A lost connection is recovered: a failed send closes the socket, and the next SendToPeer
// finds no socket, reports, and makes one short reconnect attempt. Every new connection,
// the first and each reconnected one, starts with the request message; after a reconnect
// the block that found the link down follows it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "link/station_address.h"
#include "platform/net/ipv4.h"
#include "platform/net/socket.h"
#include "wire/reporter.h"

inline constexpr int kConnectAttempts = 5;
inline constexpr std::chrono::milliseconds kConnectAttemptPause{1000};
// One attempt of ConnectToPeer; Tavelo on a loaded station may be slow to accept.
inline constexpr std::chrono::milliseconds kConnectAttemptTimeout{3000};
// The reconnect runs under m_sendLock on a sender's thread, so it is kept short.
inline constexpr std::chrono::milliseconds kReconnectTimeout{1000};

// The pause after a failed attempt; tests inject one that does not sleep.
using PauseFn = std::function<void(std::chrono::milliseconds)>;

class CPeerLink {
 public:
  using PauseFn = ::PauseFn;

  // pause: when empty, a wait of the given time that Interrupt and Close end early.
  // reporter and station must outlive the link.
  CPeerLink(IReporter& reporter, std::string peerHost, std::uint16_t peerPort, const CStationAddress& station,
            PauseFn pause = {});
  ~CPeerLink();
  CPeerLink(const CPeerLink&) = delete;
  CPeerLink& operator=(const CPeerLink&) = delete;

  // Resolves the peer host (a failed lookup leaves 255.255.255.255, which no attempt
  // reaches), then up to five attempts, each on a fresh socket and bounded in time.
  // Window thread, once.
  void ConnectToPeer();

  // False when a send call failed (the connection is then closed and reported lost) or
  // the link is interrupted or closed; true otherwise, also when nothing was sent because no socket
  // existed or size was not positive. Any thread.
  bool SendToPeer(const std::uint8_t* block, std::int32_t size);

  // Shuts the connection down without taking m_sendLock: a send blocked against a peer
  // that stopped reading returns at once, pauses end, and no further connect or reconnect
  // is tried. The descriptor stays open until Close. Any thread.
  void Interrupt();

  // Interrupt, then closes the socket under m_sendLock; later sends do nothing and
  // return false. Any thread; also done by the destructor.
  void Close();

 private:
  void Pause(std::chrono::milliseconds duration);
  bool ReconnectLocked();
  bool SendLocked(const std::uint8_t* data, std::size_t size);
  void InstallLocked(CSocket socket);
  void CloseSocketLocked();

  IReporter& m_reporter;
  const std::string m_peerHost;
  const std::uint16_t m_peerPort;
  const CStationAddress& m_station;
  PauseFn m_pause;

  std::atomic<bool> m_interrupted{false};
  std::mutex m_pauseLock;
  std::condition_variable m_pauseWake;

  std::mutex m_sendLock;  // guards everything below
  CSocket m_peerSocket;
  Ipv4Endpoint m_peerAddr;
  bool m_peerAddrKnown = false;  // set by ConnectToPeer; a reconnect needs it
  bool m_closed = false;

  // Guards the descriptor number that Interrupt shuts down, so that it is never one that
  // has been closed (and maybe reused). Taken after m_sendLock, never before it.
  std::mutex m_fdLock;
  int m_liveFd = -1;
};
