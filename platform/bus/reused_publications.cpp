#include "platform/bus/reused_publications.h"

#include <cstring>
#include <functional>
#include <string_view>

namespace {

// Everything but the payload's bytes, each part ended by a NUL (which none of them holds:
// the subject is a C string, and CreateMsgWithHeaders refuses a name or value with one).
void MakeKey(const char* subject, std::span<const HeaderField> fields, int length, std::string* key) {
  key->assign(subject);
  key->push_back('\0');
  for (const HeaderField& field : fields) {
    key->append(field.name);
    key->push_back('\0');
    key->append(field.value);
    key->push_back('\0');
  }
  key->append(reinterpret_cast<const char*>(&length), sizeof length);
}

}  // namespace

natsStatus CReusedPublications::Find(const char* subject, std::span<const HeaderField> fields, const char* data,
                                     int length, natsMsg** msg) {
  *msg = nullptr;
  if (subject == nullptr || length < 0 || static_cast<std::size_t>(length) > kMostPreparedPayload ||
      PreparedBlockSize(fields) == 0 || !PreparedHeadersInUse()) {
    return NATS_OK;
  }
  MakeKey(subject, fields, length, &m_key);
  Slot& slot = m_slots[std::hash<std::string_view>{}(m_key) % kSlots];
  if (slot.msg && slot.key == m_key && RewritePreparedPayload(slot.msg.get(), data, length)) {
    *msg = slot.msg.get();
    return NATS_OK;
  }
  m_disposal.Dispose(std::move(slot.msg));
  slot.key.clear();
  NatsMsgPtr made;
  const natsStatus s = CreateMsgWithHeaders(subject, fields, data, length, &made);
  if (s != NATS_OK) return s;
  slot.key.swap(m_key);
  slot.msg = std::move(made);
  *msg = slot.msg.get();
  return NATS_OK;
}
