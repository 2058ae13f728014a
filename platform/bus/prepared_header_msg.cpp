#include "platform/bus/prepared_header_msg.h"

#include <nats/version.h>

#include <cstring>
#include <string>

#include "platform/bus/bus_wire.h"

// Exported by the 3.x client (messages read from the wire are made with it), not declared in
// its header: hdrLen bytes of buf are the header block, kept as they are, the rest the payload.
extern "C" natsStatus natsMsg_create(natsMsg** newMsg, const char* subject, int subjLen, const char* reply,
                                     int replyLen, const char* buf, int bufLen, int hdrLen);

static_assert(NATS_VERSION_MAJOR == 3, "natsMsg_create's signature is that of the 3.x client");

namespace {

constexpr std::string_view kVersionLine = "NATS/1.0\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kNameEnd = ": ";

bool IsHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 0x7F || c == ':') return false;
  }
  return true;
}

bool FieldsValid(std::span<const HeaderField> fields) {
  for (const HeaderField& field : fields) {
    if (!IsHeaderName(field.name) || !IsSafeHeaderValue(field.value)) return false;
  }
  return true;
}

// The block's size, or 0 when it is above kMostPreparedHeaderBytes or there is no field (the
// client publishes a message without headers then, not an empty block).
std::size_t BlockSize(std::span<const HeaderField> fields) {
  if (fields.empty()) return 0;
  std::size_t size = kVersionLine.size() + kLineEnd.size();
  for (const HeaderField& field : fields) size += field.name.size() + kNameEnd.size() + field.value.size() + kLineEnd.size();
  return size <= kMostPreparedHeaderBytes ? size : 0;
}

char* Append(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

natsStatus CreatePrepared(const char* subject, std::span<const HeaderField> fields, std::size_t blockSize,
                          const char* data, std::size_t length, NatsMsgPtr* out) {
  char buffer[kMostPreparedHeaderBytes + kMostPreparedPayload];
  char* at = Append(buffer, kVersionLine);
  for (const HeaderField& field : fields) {
    at = Append(at, field.name);
    at = Append(at, kNameEnd);
    at = Append(at, field.value);
    at = Append(at, kLineEnd);
  }
  at = Append(at, kLineEnd);
  if (length > 0) std::memcpy(at, data, length);
  natsMsg* raw = nullptr;
  const natsStatus s = natsMsg_create(&raw, subject, static_cast<int>(std::strlen(subject)), nullptr, 0, buffer,
                                      static_cast<int>(blockSize + length), static_cast<int>(blockSize));
  out->reset(s == NATS_OK ? raw : nullptr);
  return s;
}

bool ReadsBack(natsMsg* msg, const char* subject, std::string_view payload) {
  const char* gotSubject = natsMsg_GetSubject(msg);
  const char* data = natsMsg_GetData(msg);
  return gotSubject != nullptr && std::strcmp(gotSubject, subject) == 0 && natsMsg_GetReply(msg) == nullptr &&
         data != nullptr && natsMsg_GetDataLength(msg) == static_cast<int>(payload.size()) &&
         std::string_view(data, payload.size()) == payload;
}

// Makes one message from a probe block and reads it back through the client's own calls.
bool ProbePreparedHeaders() {
  if (nats_GetVersionNumber() >> 16 != 3) return false;
  // Destroying a message needs the library open (its collector); a connection opens it too,
  // and a second open is a no-op.
  if (nats_Open(-1) != NATS_OK) return false;
  constexpr std::string_view kPayload = "probe payload";
  const HeaderField fields[] = {{"Probe-First", "one"}, {"Probe-Second", "2"}};
  NatsMsgPtr msg;
  if (CreatePrepared("probe.subject", fields, BlockSize(fields), kPayload.data(), kPayload.size(), &msg) != NATS_OK ||
      !msg) {
    return false;
  }
  if (!ReadsBack(msg.get(), "probe.subject", kPayload)) return false;
  // Written over in place, the payload reads back as written and the rest of the message
  // as it was (checked before the headers are read: the client parses them in place).
  const char* const data = natsMsg_GetData(msg.get());
  constexpr std::string_view kRewritten = "PROBE-PAYLOAD";
  static_assert(kRewritten.size() == kPayload.size());
  std::memcpy(const_cast<char*>(data), kRewritten.data(), kRewritten.size());
  if (natsMsg_GetData(msg.get()) != data || !ReadsBack(msg.get(), "probe.subject", kRewritten)) return false;
  for (const HeaderField& field : fields) {
    const char* value = nullptr;
    if (natsMsgHeader_Get(msg.get(), std::string(field.name).c_str(), &value) != NATS_OK || value == nullptr ||
        field.value != value) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool PreparedHeadersInUse() {
  static const bool usable = ProbePreparedHeaders();
  return usable;
}

std::size_t PreparedBlockSize(std::span<const HeaderField> fields) { return BlockSize(fields); }

bool RewritePreparedPayload(natsMsg* msg, const char* data, int length) {
  if (msg == nullptr || length < 0 || (data == nullptr && length > 0) || !PreparedHeadersInUse() ||
      natsMsg_GetDataLength(msg) != length) {
    return false;
  }
  // The client hands its own copy out as const: the message is this caller's, and no
  // publish of it is in progress.
  if (length > 0) std::memcpy(const_cast<char*>(natsMsg_GetData(msg)), data, static_cast<std::size_t>(length));
  return true;
}

natsStatus CreateMsgWithHeaderCalls(const char* subject, std::span<const HeaderField> fields, const char* data,
                                    int length, NatsMsgPtr* out) {
  out->reset();
  if (!FieldsValid(fields)) return NATS_INVALID_ARG;
  natsMsg* raw = nullptr;
  natsStatus s = natsMsg_Create(&raw, subject, nullptr, data, length);
  NatsMsgPtr msg(raw);
  for (const HeaderField& field : fields) {
    if (s != NATS_OK) break;
    s = natsMsgHeader_Set(msg.get(), std::string(field.name).c_str(), std::string(field.value).c_str());
  }
  if (s == NATS_OK) *out = std::move(msg);
  return s;
}

natsStatus CreateMsgWithHeaders(const char* subject, std::span<const HeaderField> fields, const char* data, int length,
                                NatsMsgPtr* out) {
  out->reset();
  if (subject == nullptr || subject[0] == '\0' || length < 0 || (data == nullptr && length > 0)) {
    return NATS_INVALID_ARG;
  }
  const std::size_t blockSize = BlockSize(fields);
  if (blockSize == 0 || static_cast<std::size_t>(length) > kMostPreparedPayload || !PreparedHeadersInUse()) {
    return CreateMsgWithHeaderCalls(subject, fields, data, length, out);
  }
  if (!FieldsValid(fields)) return NATS_INVALID_ARG;
  return CreatePrepared(subject, fields, blockSize, data, static_cast<std::size_t>(length), out);
}
