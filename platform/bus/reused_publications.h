// CReusedPublications: the router's publications kept and published again, each time with
// the next payload written over the last.
//
// A message made for each publication is an allocation, and its end is the client's
// collector: its lock and, nearly every time, a wake-up of its thread (a futex call, on a
// virtual machine an interrupt to another CPU). At relay rates that is a third of the
// publishing thread's time. Publishing a message leaves it as it was, and the messages of a
// stream from Tavelo differ mostly in their payload bytes only: the same subject (the ID),
// the same header block (the sender, the kind of call), often the same size. So a message
// made for one publication is kept for the next one with the same subject, block and
// payload size, and that payload is written into it (RewritePreparedPayload). The cache is
// small and direct-mapped, and only payloads up to kMostPreparedPayload are kept, so what it
// holds is bounded (kSlots messages); where the client's messages cannot be written over
// (see prepared_header_msg.h), nothing is kept and the caller makes its own message.
//
// One thread at a time: a kept message is written over, then published, then left for the
// next call. The messages it replaces go to the disposal given.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "platform/bus/msg_disposal.h"
#include "platform/bus/nats_handles.h"
#include "platform/bus/prepared_header_msg.h"

class CReusedPublications {
 public:
  static constexpr std::size_t kSlots = 16;

  explicit CReusedPublications(CNatsMsgDisposal& disposal) : m_disposal(disposal) {}
  CReusedPublications(const CReusedPublications&) = delete;
  CReusedPublications& operator=(const CReusedPublications&) = delete;

  // The message for subject, with the fields as its headers and length bytes of data as its
  // payload, in *msg: kept from before and written over, or made now and kept; valid until
  // the next call. *msg is null, with NATS_OK, for a publication that is not kept (too long,
  // or messages cannot be written over here): the caller then makes a message of its own.
  // Otherwise NATS_OK, or the failure of making the message (as CreateMsgWithHeaders).
  natsStatus Find(const char* subject, std::span<const HeaderField> fields, const char* data, int length,
                  natsMsg** msg);

 private:
  struct Slot {
    std::string key;  // the subject, the fields and the payload's size (see MakeKey)
    NatsMsgPtr msg;
  };

  CNatsMsgDisposal& m_disposal;
  std::array<Slot, kSlots> m_slots;
  std::string m_key;  // the key of the current call, kept for its capacity
};
