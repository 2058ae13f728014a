#include "platform/bus/error_monitor.h"

#include <cstdio>
#include <new>

#include "platform/bus/bus_wire.h"
#include "platform/com/com_ptr.h"

namespace {

NatsMsgPtr NewMessage(const char* subject, const char* data, int length, natsStatus* status) {
  natsMsg* raw = nullptr;
  *status = natsMsg_Create(&raw, subject, nullptr, data, length);
  return NatsMsgPtr(raw);
}

void FormatDecimal(std::int32_t value, char (&text)[16]) { std::snprintf(text, sizeof text, "%d", static_cast<int>(value)); }

}  // namespace

HRESULT CBusErrorMonitor::Create(std::shared_ptr<BusConnection> bus, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  auto* monitor = new (std::nothrow) CBusErrorMonitor(std::move(bus));
  if (monitor == nullptr) return E_OUTOFMEMORY;
  // The holder's reference keeps the object through the query and frees it when the
  // query fails.
  const CComPtr<CBusErrorMonitor> holder(monitor);
  return holder->QueryInterface(iid, out);
}

CBusErrorMonitor::CBusErrorMonitor(std::shared_ptr<BusConnection> bus) : m_bus(std::move(bus)), m_reports(m_bus) {}

HRESULT CBusErrorMonitor::AddMember(BSTR name, std::int32_t memberId) {
  if (name == nullptr) return E_INVALIDARG;
  std::string utf8 = BstrToUtf8(name);
  if (static_cast<std::int64_t>(utf8.size()) > m_bus->MaxPayload()) return E_INVALIDARG;
  // While the client reconnects it would buffer the request and let it wait out its second;
  // no monitor can answer then, so say so at once.
  if (natsConnection_Status(m_bus->Get()) != NATS_CONN_STATUS_CONNECTED) return RPC_E_DISCONNECTED;

  natsStatus s = NATS_OK;
  NatsMsgPtr request = NewMessage(kAddMemberSubject, utf8.data(), static_cast<int>(utf8.size()), &s);
  char idText[16];
  FormatDecimal(memberId, idText);
  if (s == NATS_OK) s = natsMsgHeader_Set(request.get(), kMemberIdHeader, idText);
  natsMsg* rawReply = nullptr;
  if (s == NATS_OK) s = natsConnection_RequestMsg(&rawReply, m_bus->Get(), request.get(), kAddMemberTimeoutMs);
  NatsMsgPtr reply(rawReply);
  if (s != NATS_OK) return HresultFromNatsStatus(s);
  if (natsMsg_GetDataLength(reply.get()) != 0) return E_FAIL;

  std::lock_guard lock(m_membersLock);
  m_members[memberId] = std::move(utf8);
  return S_OK;
}

HRESULT CBusErrorMonitor::RemoveMember(std::int32_t memberId) {
  // The membership ends after everything it reported.
  m_reports.Drain();
  std::string name;
  {
    std::lock_guard lock(m_membersLock);
    if (auto it = m_members.find(memberId); it != m_members.end()) {
      name = std::move(it->second);
      m_members.erase(it);
    }
  }
  natsStatus s = NATS_OK;
  NatsMsgPtr msg = NewMessage(kRemoveMemberSubject, name.data(), static_cast<int>(name.size()), &s);
  char idText[16];
  FormatDecimal(memberId, idText);
  if (s == NATS_OK) s = natsMsgHeader_Set(msg.get(), kMemberIdHeader, idText);
  if (s == NATS_OK && !name.empty() && IsSafeHeaderValue(name)) s = natsMsgHeader_Set(msg.get(), kMemberHeader, name.c_str());
  if (s == NATS_OK) s = natsConnection_PublishMsg(m_bus->Get(), msg.get());
  return HresultFromNatsStatus(s);
}

HRESULT CBusErrorMonitor::ReportText(BSTR name, std::int32_t byteCount, const char* text) {
  return Report(kReportTextSubject, name, byteCount, text);
}

HRESULT CBusErrorMonitor::ReportErrorText(BSTR name, std::int32_t byteCount, const char* text) {
  return Report(kReportErrorSubject, name, byteCount, text);
}

HRESULT CBusErrorMonitor::Report(const char* subject, BSTR name, std::int32_t byteCount, const char* text) {
  if (name == nullptr || text == nullptr || byteCount <= 0 || byteCount > m_bus->MaxPayload()) return E_INVALIDARG;
  const MemberName& member = ConvertedMemberName(name);
  if (!member.safe) return E_INVALIDARG;

  return m_reports.Queue(subject, member.utf8, text, static_cast<std::size_t>(byteCount));
}

const CBusErrorMonitor::MemberName& CBusErrorMonitor::ConvertedMemberName(BSTR name) {
  // A member reports under the same name again and again, from the same few threads: each
  // thread keeps the last name it converted, compared by its characters.
  thread_local MemberName last;
  const std::u16string_view chars(name, SysStringLen(name));
  if (last.utf16 != chars || last.utf16.empty()) {
    last.utf16.assign(chars);
    last.utf8 = BstrToUtf8(name);
    last.safe = IsSafeHeaderValue(last.utf8);
  }
  return last;
}
