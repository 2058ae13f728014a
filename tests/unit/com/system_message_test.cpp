/*
 * Looks up the system text of each HRESULT in a table and compares it exactly, with the closing CR
 * LF included.
 */
#include "platform/com/system_message.h"

#include <gtest/gtest.h>

namespace {

struct MessageCase {
  HRESULT code;
  // nullopt means that the code has no text, which differs from an empty text.
  std::optional<std::string> text;
};

const MessageCase kMessageCases[] = {
    {S_OK, "The operation completed successfully.\r\n"},
    {E_FAIL, "Unspecified error\r\n"},
    {E_NOINTERFACE, "No such interface supported\r\n"},
    {E_INVALIDARG, "The parameter is incorrect.\r\n"},
    {REGDB_E_CLASSNOTREG, "Class not registered\r\n"},
    {CO_E_SERVER_EXEC_FAILURE, "Server execution failed\r\n"},
    {RPC_E_TIMEOUT, "This operation returned because the timeout period expired.\r\n"},
    // The IDispatch range and unknown codes have no text, so callers fall back.
    {MakeHresult(0x80040200), std::nullopt},
    {MakeHresult(0x80040205), std::nullopt},
    {MakeHresult(0x8004FFFF), std::nullopt},
    {MakeHresult(0x8BADF00D), std::nullopt},
    {S_FALSE, std::nullopt},
};

TEST(SystemMessageTest, TextOfEachCode) {
  for (const MessageCase& c : kMessageCases) {
    // HRESULT is signed, so the cast makes a failing E_FAIL show up as 80004005 in the trace.
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<std::uint32_t>(c.code));
    EXPECT_EQ(SystemMessageText(c.code), c.text);
  }
}

}  // namespace
