// ComErrorText: the text that an operator reads for a COM failure code, as the platform's
// error object gives it for a code without error information.
#pragma once

#include <string>

#include "platform/com/hresult.h"

// The system's text without its final line end; "IDispatch error #N" for codes from
// 0x80040201 to 0x8004FFFF that have no text; otherwise "Unknown error 0x%0lX".
std::string ComErrorText(HRESULT code);
