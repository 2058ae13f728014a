/*
 * Turns a failure code into text: the system's own message when there is one, otherwise a text
 * built from the number.
 */
#include "ctrl/com_error_text.h"

#include <cstdio>

#include "platform/com/system_message.h"

namespace {

constexpr std::uint32_t kFirstDispatchError = 0x80040201;
constexpr std::uint32_t kLastDispatchError = 0x8004FFFF;
constexpr std::uint32_t kDispatchErrorBase = 0x80040200;
constexpr std::size_t kFallbackTextSize = 32;

}  // namespace

std::string ComErrorText(HRESULT code) {
  // A text of fewer than two characters counts as none and gets the fallback.
  if (std::optional<std::string> text = SystemMessageText(code); text && text->size() >= 2) {
    if (text->back() == '\n') {
      text->pop_back();
      // A '\r' goes only together with the '\n' after it.
      if (!text->empty() && text->back() == '\r') text->pop_back();
    }
    return *text;
  }
  const auto bits = static_cast<std::uint32_t>(code);
  char fallback[kFallbackTextSize];
  // For example, 0x80040205 less the base 0x80040200 gives "IDispatch error #5".
  if (bits >= kFirstDispatchError && bits <= kLastDispatchError) {
    std::snprintf(fallback, sizeof fallback, "IDispatch error #%d", static_cast<int>(bits - kDispatchErrorBase));
  } else {
    std::snprintf(fallback, sizeof fallback, "Unknown error 0x%0lX", static_cast<unsigned long>(bits));
  }
  return fallback;
}
