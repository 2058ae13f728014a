// CErrorMonitorWrapper: this station's membership of the Error Monitor and the formatting
// of the texts sent there.
//
// Create and Close run on the window thread; the two report calls from any thread. A
// report holds m_lock shared for its whole call and Close takes it exclusively, so Close
// never releases the interface or frees the name under a running report, and a report that
// starts after Close finds no interface (E_FAIL).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <shared_mutex>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "wire/router_interfaces.h"

class CErrorMonitorWrapper {
 public:
  // 500 bytes: a text reaches the Error Monitor with at most 499 characters and its NUL.
  static constexpr std::size_t kReportBufferSize = 500;

  CErrorMonitorWrapper() = default;
  virtual ~CErrorMonitorWrapper();
  CErrorMonitorWrapper(const CErrorMonitorWrapper&) = delete;
  CErrorMonitorWrapper& operator=(const CErrorMonitorWrapper&) = delete;

  // Creates the Error Monitor object and joins it as a member. The interface stays held
  // even when AddMember fails, so that later reports still reach the monitor. Throws
  // std::bad_alloc when the name cannot be converted.
  HRESULT Create(const char* name, std::int32_t memberId);

  HRESULT ReportToErrorMonitor(const char* format, ...) __attribute__((format(printf, 2, 3)));
  HRESULT ReportErrorToErrorMonitor(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void Close();

  // True once Create has stored an interface (whatever AddMember gave). Any thread.
  bool HasInterface() const;
  // True once an AddMember of Create or Rejoin has succeeded. Any thread.
  bool IsMember() const { return m_isMember.load(std::memory_order_acquire); }
  // AddMember again with the name and ID of Create, when Create stored an interface but the
  // membership was not made; S_OK when it is made (or stood already), E_FAIL without an
  // interface. Reports go on meanwhile. Window thread.
  HRESULT Rejoin();

 private:
  HRESULT Send(bool asError, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

  mutable std::shared_mutex m_lock;
  CComBSTR m_name;
  CComPtr<IErrorMonitor> m_pMonitor;
  std::int32_t m_memberId = 0;
  std::atomic<bool> m_isMember{false};
};
