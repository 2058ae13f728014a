/*
 * Each report maps to one slot by its hash; unless subject, member and text all match there, a
 * message built by Make replaces the slot's.
 */
#include "platform/bus/report_message_cache.h"

#include <functional>

#include "platform/bus/bus_wire.h"

natsStatus CReportMessageCache::Make(const char* subject, const std::string& member, std::string_view text,
                                     NatsMsgPtr* msg) {
  natsMsg* raw = nullptr;
  natsStatus s = natsMsg_Create(&raw, subject, nullptr, text.data(), static_cast<int>(text.size()));
  // Owned from here on, so a failing natsMsgHeader_Set frees the message and leaves *msg
  // untouched.
  NatsMsgPtr made(raw);
  if (s == NATS_OK) s = natsMsgHeader_Set(made.get(), kMemberHeader, member.c_str());
  if (s == NATS_OK) *msg = std::move(made);
  return s;
}

natsStatus CReportMessageCache::Find(const char* subject, std::string_view member, std::string_view text,
                                     natsMsg** msg) {
  *msg = nullptr;
  // The member is not hashed: two members with the same text on one subject share a slot and
  // displace each other.
  const std::size_t hash = std::hash<std::string_view>{}(text) ^ std::hash<const void*>{}(subject);
  Slot& slot = m_slots[hash % kSlots];
  if (slot.msg && slot.subject == subject && slot.text == text && slot.member == member) {
    *msg = slot.msg.get();
    return NATS_OK;
  }
  m_disposal.Dispose(std::move(slot.msg));
  slot.subject = subject;
  slot.member.assign(member);
  slot.text.assign(text);
  // Passes the slot's copy because Make needs a NUL-terminated member.
  const natsStatus s = Make(subject, slot.member, text, &slot.msg);
  *msg = slot.msg.get();
  return s;
}
