// CReportMessageCache: the Error Monitor's report messages made once and published again
// while the same report repeats.
//
// A report is a NATS message with a Corvale-Member header. The client gives a message its
// payload when it is made and has no call that changes it, nor one that publishes a header
// made beforehand with another payload; so the header can only be made once per message,
// and what can be reused is the whole message. A relay's reports repeat (the same line
// for every message of one ID, the same receive size for a steady stream), and publishing a
// message leaves it as it was, so a message made for a report is kept and published again
// for the same subject, member and text: no header table built, no allocations, nothing
// for the client's collector thread to free. The cache is small and direct-mapped (a new
// report takes the slot of its hash), and only short reports are kept, so what it holds is
// bounded (kSlots messages of at most kMostCachedBytes payload).
//
// One thread (the report publisher's) uses the cache; the messages it replaces go to the
// disposal given.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/bus/msg_disposal.h"
#include "platform/bus/nats_handles.h"

class CReportMessageCache {
 public:
  static constexpr std::size_t kSlots = 64;
  static constexpr std::size_t kMostCachedBytes = 512;

  explicit CReportMessageCache(CNatsMsgDisposal& disposal) : m_disposal(disposal) {}
  CReportMessageCache(const CReportMessageCache&) = delete;
  CReportMessageCache& operator=(const CReportMessageCache&) = delete;

  // The message for subject (a string that lives for the program, compared by address),
  // member as its kMemberHeader and text as its payload, made now or kept from before; the
  // cache keeps it. NATS_OK, or the failure of making it (*msg is then null).
  natsStatus Find(const char* subject, std::string_view member, std::string_view text, natsMsg** msg);

  // For a report too long to keep: a new message that the caller owns.
  static natsStatus Make(const char* subject, const std::string& member, std::string_view text, NatsMsgPtr* msg);

 private:
  struct Slot {
    const char* subject = nullptr;
    std::string member;
    std::string text;
    NatsMsgPtr msg;
  };

  CNatsMsgDisposal& m_disposal;
  std::array<Slot, kSlots> m_slots;
};
