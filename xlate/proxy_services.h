// What the two message handlers need of the controller. The controller implements it; tests
// give a recording fake. Each function says the thread it is called on.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/hresult.h"
#include "wire/reporter.h"

// Router-to-Tavelo side: called on the bus's delivery thread, one delivery at a time (and
// StartSessionOnce on the window thread at startup).
class IRouterSideServices : public IReporter {
 public:
  // Writes one framed block whole to Tavelo (the peer link). size is the count of bytes.
  virtual bool SendToPeer(const std::uint8_t* block, std::int32_t size) = 0;
  // The session start with a C_MSG_ID_START_SESSION_REQUEST block (address text at offset 4).
  virtual void StartSessionOnce(const std::uint8_t* message) = 0;
  // The process ID of this station (m_processId).
  virtual std::uint32_t ProcessId() const = 0;
  // CORVALE_ROOT: the local folder under which Windows paths are mapped.
  virtual const std::string& Root() const = 0;

 protected:
  ~IRouterSideServices() = default;
};

// Tavelo-to-router side: called on the listener thread only.
class IPeerSideServices : public IReporter {
 public:
  // True while the controller holds a Message Router interface.
  virtual bool HasRouter() const = 0;
  // SubmitMessage of the router with length, 0 and m_processId; E_FAIL with no router.
  virtual HRESULT SubmitToRouter(const std::uint8_t* message, std::int32_t length) = 0;
  // Starts the session-time heartbeat unless it was started already, then sets
  // m_sessionTimeEnabled.
  virtual void EnableSessionTime() = 0;
  // m_stationAddress, read under m_stationAddressLock.
  virtual std::string StationAddress() const = 0;
  // m_eamFileNumber.
  virtual std::int32_t EamFileNumber() const = 0;
  virtual const std::string& Root() const = 0;

 protected:
  ~IPeerSideServices() = default;
};
