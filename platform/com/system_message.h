// The system's message text of an HRESULT, from a small table of the usual texts. Like the
// system's own, each text ends in CR LF. Codes outside the table have no text.
#pragma once

#include <optional>
#include <string>

#include "platform/com/hresult.h"

std::optional<std::string> SystemMessageText(HRESULT code);
