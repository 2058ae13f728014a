// Tavelo's side of the benchmark: a TCP server on the Tavelo port that takes the relay's
// connection (and, for the proxy, its C_MSG_ID_TAVELO_REQUEST_MESSAGE), a connection back to
// the relay's listener that carries Tavelo's messages (for the proxy the response first, so
// that the link comes up), and a reader that cuts what the relay sends into messages and hands
// them to the flow table. All on 127.0.0.1.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <thread>

#include "bench/relay_load/flow.h"

namespace relay_load {

class CTaveloSide {
 public:
  explicit CTaveloSide(std::uint16_t taveloPort);  // listens; throws std::runtime_error
  ~CTaveloSide();
  CTaveloSide(const CTaveloSide&) = delete;
  CTaveloSide& operator=(const CTaveloSide&) = delete;

  // Takes the relay's connection; for the proxy also reads its request message. Throws.
  void AcceptRelay(bool expectRequest, std::chrono::milliseconds timeout);
  // Connects to the relay's listener; for the proxy sends the response (link up). Throws.
  void ConnectBack(std::uint16_t listenPort, bool sendResponse, std::chrono::milliseconds timeout);
  // Starts reading the relay's connection into the table. Not called: Tavelo never reads.
  void StartReading(CFlowTable& flows);

  // One write of whole messages to the relay's listener; false when it failed.
  bool Send(std::span<const std::uint8_t> bytes);
  std::uint64_t OtherFrames() const { return m_otherFrames.load(); }  // heartbeats and the like

  void Close();

 private:
  void Read(CFlowTable& flows);

  int m_listener = -1;
  int m_fromRelay = -1;
  int m_toRelay = -1;
  std::atomic<std::uint64_t> m_otherFrames{0};
  std::thread m_reader;
};

}  // namespace relay_load
