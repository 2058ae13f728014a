// The interfaces of the training system's Message Router and Error Monitor, and the one
// this program implements for router deliveries. Virtual functions stand in slot order;
// slots that no caller uses keep a placeholder so the order holds.
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

// {4C1127C7-3D8C-464A-8B9A-06E122241D5B}
inline constexpr CLSID CLSID_MessageRouter{0x4C1127C7, 0x3D8C, 0x464A, {0x8B, 0x9A, 0x06, 0xE1, 0x22, 0x24, 0x1D, 0x5B}};
// {8556816A-2E30-4DCA-87F1-7E2BEAC1137B}
inline constexpr IID IID_IMessageRouter{0x8556816A, 0x2E30, 0x4DCA, {0x87, 0xF1, 0x7E, 0x2B, 0xEA, 0xC1, 0x13, 0x7B}};
// {0C4E3E55-24E0-4553-8AE8-A15A87DC77AC}
inline constexpr IID IID_IMessageRouterCallback{0x0C4E3E55, 0x24E0, 0x4553, {0x8A, 0xE8, 0xA1, 0x5A, 0x87, 0xDC, 0x77, 0xAC}};
// {4BB626A5-220D-4247-B9CC-746287898A4A}
inline constexpr CLSID CLSID_ErrorMonitor{0x4BB626A5, 0x220D, 0x4247, {0xB9, 0xCC, 0x74, 0x62, 0x87, 0x89, 0x8A, 0x4A}};
// {3BC2080C-254D-46C8-9FC2-8B6A8037D0C1}
inline constexpr IID IID_IErrorMonitor{0x3BC2080C, 0x254D, 0x46C8, {0x9F, 0xC2, 0x8B, 0x6A, 0x80, 0x37, 0xD0, 0xC1}};

// OnNotification code: value messages meant for this callback were dropped before they
// could be delivered (the router's queue for it was full). Sent once per episode, when
// deliveries flow again, before the next OnMessage.
inline constexpr std::uint32_t kRouterNotificationMessagesDropped = 1;

// Called by the router one call at a time, in the bus's order, on a delivery thread of the
// router's (never the thread that registered it, so a slow callback holds up no window).
class IMessageRouterCallback : public IUnknown {
 public:
  // message: the delivered bytes, header first, valid during the call; byteCount: how many
  // bytes were delivered; id: the message ID; sender: the sender's process ID; reserved: 0.
  virtual HRESULT OnMessage(const std::uint8_t* message, std::uint32_t byteCount, std::uint32_t id,
                            std::uint32_t sender, std::uint32_t reserved) = 0;  // slot 3
  // code: what happened (kRouterNotificationMessagesDropped); value: its count. Unknown codes
  // are to be ignored.
  virtual HRESULT OnNotification(std::uint32_t code, std::uint32_t value) = 0;  // slot 4

 protected:
  ~IMessageRouterCallback() = default;
};

// {B1E7F0A2-5C3D-4E8B-9A61-2F7D4C0E93B5}
inline constexpr IID IID_IMessageRouterBatchCallback{
    0xB1E7F0A2, 0x5C3D, 0x4E8B, {0x9A, 0x61, 0x2F, 0x7D, 0x4C, 0x0E, 0x93, 0xB5}};

// A callback that takes its deliveries in batches, where the router holds several at once
// (found through QueryInterface; a callback without it gets the same deliveries unbatched).
// OnBatchBegin(count) comes before the first of count deliveries that the router holds,
// OnBatchEnd after the last, on the delivery thread; every begin has its end, also when the
// registration is closed in between (the deliveries left are then not made). A delivery
// outside a pair is a lone one, to be handled at once.
class IMessageRouterBatchCallback : public IMessageRouterCallback {
 public:
  virtual HRESULT OnBatchBegin(std::uint32_t count) = 0;  // slot 5
  virtual HRESULT OnBatchEnd() = 0;                       // slot 6

 protected:
  ~IMessageRouterBatchCallback() = default;
};

class IMessageRouter : public IUnknown {
 public:
  // length: bytes to send from message (the header's length field); reserved: 0.
  virtual HRESULT AnnounceMessage(const std::uint8_t* message, std::int32_t length, std::int32_t reserved,
                                  std::uint32_t senderProcessId) = 0;  // slot 3
  virtual HRESULT UnusedSlot4() = 0;                                   // slot 4
  virtual HRESULT SubmitMessage(const std::uint8_t* message, std::int32_t length, std::int32_t reserved,
                                std::uint32_t senderProcessId) = 0;    // slot 5
  virtual HRESULT UnusedSlot6() = 0;                                   // slot 6
  virtual HRESULT RegisterForMessages(const std::uint16_t* ids, std::int32_t count,
                                      IMessageRouterCallback* callback,
                                      std::uint32_t subscriberProcessId) = 0;  // slot 7
  // After it returns, no delivery (queued ones included) reaches callback, and the router
  // holds no reference to it. Called while a delivery to callback runs on another thread, it
  // waits for that delivery to end; called from within OnMessage, it does not wait for it.
  virtual HRESULT RemoveMember(IMessageRouterCallback* callback) = 0;  // slot 8

 protected:
  ~IMessageRouter() = default;
};

// {6C2A9D14-83B7-4F0E-A5D2-1E9B7C3F4A68}
inline constexpr IID IID_IMessageRouterFlush{
    0x6C2A9D14, 0x83B7, 0x4F0E, {0xA5, 0xD2, 0x1E, 0x9B, 0x7C, 0x3F, 0x4A, 0x68}};

// A router that holds submissions back to send several together (found through
// QueryInterface; without it every submission goes out on the router's own schedule).
// FlushSubmitted asks for what has been submitted so far to go out now, not after the
// router's gathering time: a caller that has nothing more to submit for the moment (its
// input would block) calls it, so a lone submission is not held while a stream still goes out
// in large writes. It never waits for the bus; cheap when nothing is held. Any thread.
class IMessageRouterFlush : public IMessageRouter {
 public:
  virtual HRESULT FlushSubmitted() = 0;  // slot 9

 protected:
  ~IMessageRouterFlush() = default;
};

class IErrorMonitor : public IUnknown {
 public:
  virtual HRESULT AddMember(BSTR name, std::int32_t memberId) = 0;  // slot 3
  virtual HRESULT RemoveMember(std::int32_t memberId) = 0;          // slot 4
  // byteCount: the text's length plus its NUL; text: NUL-terminated.
  virtual HRESULT ReportText(BSTR name, std::int32_t byteCount, const char* text) = 0;  // slot 5
  virtual HRESULT UnusedSlot6() = 0;                                                    // slot 6
  virtual HRESULT UnusedSlot7() = 0;                                                    // slot 7
  virtual HRESULT ReportErrorText(BSTR name, std::int32_t byteCount, const char* text) = 0;  // slot 8

 protected:
  ~IErrorMonitor() = default;
};
