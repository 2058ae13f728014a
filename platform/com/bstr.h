// BSTR: a length-prefixed UTF-16 string, as the COM interfaces pass names. The narrow
// texts of this program are converted as the station's code page would: valid UTF-8
// sequences as UTF-8, every other byte as its Latin-1 character.
#pragma once

#include <string>

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

// nullptr when memory runs out (or text is null).
BSTR SysAllocStringFromNarrow(const char* text);
BSTR SysAllocStringLen(const OLECHAR* chars, unsigned int length);
void SysFreeString(BSTR text);  // null is allowed
unsigned int SysStringLen(BSTR text);  // 0 for null

// UTF-8 form of a BSTR (unpaired surrogates become U+FFFD); empty for null.
std::string BstrToUtf8(BSTR text);
