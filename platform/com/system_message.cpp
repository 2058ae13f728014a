#include "platform/com/system_message.h"

namespace {

struct SystemMessage {
  HRESULT code;
  const char* text;
};

// The texts the system gives for the codes this program and its bus objects return. The
// IDispatch range (0x80040200..0x8004FFFF) is deliberately absent: its codes have no
// system text, which is what makes the error-text fallbacks reachable.
constexpr SystemMessage kSystemMessages[] = {
    {S_OK, "The operation completed successfully.\r\n"},
    {E_FAIL, "Unspecified error\r\n"},
    {E_NOINTERFACE, "No such interface supported\r\n"},
    {E_INVALIDARG, "The parameter is incorrect.\r\n"},
    {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation.\r\n"},
    {E_POINTER, "Invalid pointer\r\n"},
    {E_NOTIMPL, "Not implemented\r\n"},
    {E_ABORT, "Operation aborted\r\n"},
    {E_UNEXPECTED, "Catastrophic failure\r\n"},
    {E_ACCESSDENIED, "Access is denied.\r\n"},
    {E_HANDLE, "The handle is invalid.\r\n"},
    {REGDB_E_CLASSNOTREG, "Class not registered\r\n"},
    {CO_E_SERVER_EXEC_FAILURE, "Server execution failed\r\n"},
    {RPC_E_DISCONNECTED, "The object invoked has disconnected from its clients.\r\n"},
    {RPC_E_SERVERCALL_RETRYLATER, "The message filter indicated that the application is busy.\r\n"},
    {RPC_E_TIMEOUT, "This operation returned because the timeout period expired.\r\n"},
    {CO_E_NOTINITIALIZED, "CoInitialize has not been called.\r\n"},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)\r\n"},
    {RPC_E_CHANGED_MODE, "Cannot change thread mode after it is set.\r\n"},
};

}  // namespace

std::optional<std::string> SystemMessageText(HRESULT code) {
  for (const SystemMessage& message : kSystemMessages) {
    if (message.code == code) return std::string(message.text);
  }
  return std::nullopt;
}
