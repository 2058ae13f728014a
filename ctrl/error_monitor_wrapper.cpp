/*
 * Joins the Error Monitor under a name and ID and sends it formatted texts. Create stores the
 * interface, name and ID that Rejoin, the reports and Close then work with. Both report calls go
 * through Send, which formats into a buffer on its own stack, so that reports can run side by side
 * under the shared lock.
 */
#include "ctrl/error_monitor_wrapper.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/com/class_table.h"

namespace {

// The text as vsnprintf makes it: cut to 499 characters, always ended by a NUL; its length.
// The controller reports every pane line through "%s", so that format is copied straight
// (the relay reports nearly every message it passes on).
std::size_t FormatReport(char (&buffer)[CErrorMonitorWrapper::kReportBufferSize], const char* format, va_list args) {
  if (std::strcmp(format, "%s") == 0) {
    va_list peek;
    // Reading from a copy leaves args at its first argument, so vsnprintf below can still use it
    // when the text is null.
    va_copy(peek, args);
    const char* text = va_arg(peek, const char*);
    va_end(peek);
    if (text != nullptr) {
      // The bound leaves room for the NUL: a text of 600 characters gives 499.
      const std::size_t length = strnlen(text, sizeof buffer - 1);
      std::memcpy(buffer, text, length);
      buffer[length] = '\0';
      return length;
    }
  }
  std::vsnprintf(buffer, sizeof buffer, format, args);
  // Measured in the buffer, since vsnprintf returns the length of the uncut text.
  return std::strlen(buffer);
}

}  // namespace

CErrorMonitorWrapper::~CErrorMonitorWrapper() { Close(); }

HRESULT CErrorMonitorWrapper::Create(const char* name, std::int32_t memberId) {
  if (name == nullptr) return E_INVALIDARG;
  std::unique_lock lock(m_lock);
  if (m_pMonitor) return E_FAIL;

  // Kept local until the name is converted: if that throws, the members are unchanged and Create
  // can be called again.
  CComPtr<IErrorMonitor> monitor;
  const HRESULT created =
      CoCreateInstance(CLSID_ErrorMonitor, nullptr, CLSCTX_ALL, IID_IErrorMonitor, monitor.ReceiveVoid());
  if (FAILED(created)) return created;
  if (!monitor) return E_FAIL;

  CComBSTR converted = CComBSTR::FromNarrow(name);
  if (!converted) throw std::bad_alloc();
  m_pMonitor = std::move(monitor);
  m_name = std::move(converted);
  m_memberId = memberId;
  const HRESULT added = m_pMonitor->AddMember(m_name.Get(), m_memberId);
  m_isMember.store(SUCCEEDED(added), std::memory_order_release);
  return added;
}

HRESULT CErrorMonitorWrapper::Rejoin() {
  // Shared: the request may wait for its answer, and the reports of other threads must not.
  std::shared_lock lock(m_lock);
  if (!m_pMonitor || !m_name) return E_FAIL;
  if (m_isMember.load(std::memory_order_acquire)) return S_OK;
  // The shared lock is enough here because only the atomic m_isMember is written.
  const HRESULT added = m_pMonitor->AddMember(m_name.Get(), m_memberId);
  if (SUCCEEDED(added)) m_isMember.store(true, std::memory_order_release);
  return added;
}

HRESULT CErrorMonitorWrapper::ReportToErrorMonitor(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const HRESULT hr = Send(false, format, args);
  va_end(args);
  return hr;
}

HRESULT CErrorMonitorWrapper::ReportErrorToErrorMonitor(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const HRESULT hr = Send(true, format, args);
  va_end(args);
  return hr;
}

HRESULT CErrorMonitorWrapper::Send(bool asError, const char* format, va_list args) {
  if (format == nullptr) return E_INVALIDARG;
  std::shared_lock lock(m_lock);
  if (!m_pMonitor) return E_FAIL;

  char buffer[kReportBufferSize];
  const std::size_t length = FormatReport(buffer, format, args);
  // A text that formats to nothing is not sent.
  if (length == 0) return E_FAIL;
  if (!m_name) return E_FAIL;

  // The count includes the NUL: "abc" is sent as 4 bytes, the longest text as 500.
  const auto byteCount = static_cast<std::int32_t>(length + 1);
  return asError ? m_pMonitor->ReportErrorText(m_name.Get(), byteCount, buffer)
                 : m_pMonitor->ReportText(m_name.Get(), byteCount, buffer);
}

bool CErrorMonitorWrapper::HasInterface() const {
  std::shared_lock lock(m_lock);
  return static_cast<bool>(m_pMonitor);
}

// May run twice, as when the destructor follows an explicit Close; the second run finds no
// interface to leave.
void CErrorMonitorWrapper::Close() {
  std::unique_lock lock(m_lock);
  if (m_pMonitor) {
    // An ID of 0, which the controller uses, is released without a RemoveMember call.
    if (m_memberId != 0) m_pMonitor->RemoveMember(m_memberId);
    m_pMonitor.Release();
    m_isMember.store(false, std::memory_order_release);
  }
  m_name.Free();
}
