// The Error Monitor object: IErrorMonitor over the bus (subjects and headers in bus_wire.h).
// Made by the class factory of bus_classes.cpp; every method is safe to call from any
// thread, and the reference count (CComBase) is atomic. Reports are published in the order
// they are made, on the publisher's thread (report_publisher.h), so a report costs its
// caller a copy; RemoveMember's publication comes after every report made before it. Holds
// the shared bus connection and the names that AddMember registered, so RemoveMember can say
// whose membership ends.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/bus/bus_connection.h"
#include "platform/bus/report_publisher.h"
#include "platform/com/com_base.h"
#include "wire/router_interfaces.h"

class CBusErrorMonitor final : public CComBase<IErrorMonitor, &IID_IErrorMonitor> {
 public:
  // The interface iid of a new object in *out, with one reference.
  static HRESULT Create(std::shared_ptr<BusConnection> bus, REFIID iid, void** out);

  // A request that the monitor answers with an empty reply: S_OK. No monitor on the bus:
  // CO_E_SERVER_EXEC_FAILURE; no answer within 1 s: RPC_E_TIMEOUT; a non-empty reply (a
  // monitor that refuses the member): E_FAIL. Blocks the caller for at most that second.
  HRESULT AddMember(BSTR name, std::int32_t memberId) override;
  HRESULT RemoveMember(std::int32_t memberId) override;
  HRESULT ReportText(BSTR name, std::int32_t byteCount, const char* text) override;
  HRESULT UnusedSlot6() override { return E_NOTIMPL; }
  HRESULT UnusedSlot7() override { return E_NOTIMPL; }
  HRESULT ReportErrorText(BSTR name, std::int32_t byteCount, const char* text) override;

 private:
  explicit CBusErrorMonitor(std::shared_ptr<BusConnection> bus);
  ~CBusErrorMonitor() override = default;

  HRESULT Report(const char* subject, BSTR name, std::int32_t byteCount, const char* text);

  struct MemberName {
    std::u16string utf16;
    std::string utf8;
    bool safe = false;  // usable as a header value
  };
  // name in UTF-8, and whether it is safe, converted once per name and thread.
  static const MemberName& ConvertedMemberName(BSTR name);

  const std::shared_ptr<BusConnection> m_bus;
  CReportPublisher m_reports;  // ReportText and ReportErrorText, published in their order
  std::mutex m_membersLock;  // guards m_members
  std::map<std::int32_t, std::string> m_members;  // member ID -> name (UTF-8)
};
