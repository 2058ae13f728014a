/*
 * Checks how narrow text becomes a BSTR, how a BSTR becomes UTF-8, and how CComBSTR owns its
 * string. The table rows go through SysAllocStringFromNarrow and then back through BstrToUtf8, so
 * a row pins both directions. The other tests cover null arguments, strings with an explicit
 * length, and moves between owners.
 */
#include "platform/com/bstr.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Takes the length from SysStringLen and not from a terminator, so embedded NULs take part in
// comparisons.
std::u16string Chars(BSTR text) { return std::u16string(text, SysStringLen(text)); }

struct NarrowCase {
  const char* name;
  const char* narrow;
  std::u16string wide;
  std::string utf8;  // BstrToUtf8 of the result
};

// Input that is well-formed UTF-8 as a whole is decoded; in the malformed rows each byte becomes
// the code unit of the same value. "a\xE2\x82" is cut short, so it gives 0061 00E2 0082, and as
// UTF-8 that is five bytes: a, C3 A2, C2 82. Overlong forms, encoded surrogates and values above
// U+10FFFF count as malformed.
const NarrowCase kNarrowCases[] = {
    {"Ascii", "TaveloProxy", u"TaveloProxy", "TaveloProxy"},
    {"Empty", "", u"", ""},
    {"TwoByteUtf8", "Gr\xC3\xBC\xC3\x9F", u"Gr\u00FC\u00DF", "Gr\xC3\xBC\xC3\x9F"},
    {"ThreeByteUtf8", "\xE2\x82\xAC", u"\u20AC", "\xE2\x82\xAC"},
    {"FourByteUtf8IsPair", "\xF0\x9F\x93\xA1", u"\U0001F4E1", "\xF0\x9F\x93\xA1"},
    {"Latin1Byte", "Gr\xFC\xDF", u"Gr\u00FC\u00DF", "Gr\xC3\xBC\xC3\x9F"},
    {"TruncatedSequence", "a\xE2\x82", u"a\u00E2\u0082", "a\xC3\xA2\xC2\x82"},
    {"OverlongSlash", "\xC0\xAF", u"\u00C0\u00AF", "\xC3\x80\xC2\xAF"},
    {"EncodedSurrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u0080", "\xC3\xAD\xC2\xA0\xC2\x80"},
    {"AboveUnicode", "\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
};

class NarrowConversionTest : public testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowConversionTest, Converts) {
  const NarrowCase& c = GetParam();
  const CComBSTR text(SysAllocStringFromNarrow(c.narrow));
  // Holds for the Empty row too: "" gives an allocated string of length zero, while a null input
  // gives null.
  ASSERT_NE(text.Get(), nullptr);
  EXPECT_EQ(Chars(text.Get()), c.wide);
  EXPECT_EQ(text.Get()[SysStringLen(text.Get())], u'\0');
  EXPECT_EQ(BstrToUtf8(text.Get()), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(Cases, NarrowConversionTest, testing::ValuesIn(kNarrowCases),
                         [](const testing::TestParamInfo<NarrowCase>& info) { return info.param.name; });

TEST(BstrTest, NullsAreHarmless) {
  EXPECT_EQ(SysAllocStringFromNarrow(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(BstrToUtf8(nullptr), "");
  SysFreeString(nullptr);
}

TEST(BstrTest, AllocLenKeepsEmbeddedNulsAndUnpairedSurrogatesBecomeReplacement) {
  // 0xD800 is followed by 'b' and 0xDC00 ends the string, so neither has its partner. Each turns
  // into the three bytes EF BF BD, which makes 1 + 1 + 3 + 1 + 3 = 9 bytes.
  const OLECHAR chars[] = {u'a', 0, 0xD800, u'b', 0xDC00};
  const CComBSTR text(SysAllocStringLen(chars, 5));
  ASSERT_NE(text.Get(), nullptr);
  EXPECT_EQ(SysStringLen(text.Get()), 5u);
  // The literal is split before "b" because the hex escape would otherwise swallow it as a digit.
  EXPECT_EQ(BstrToUtf8(text.Get()), std::string("a\0\xEF\xBF\xBD" "b\xEF\xBF\xBD", 9));
}

TEST(BstrTest, AllocLenWithoutCharsIsZeroFilled) {
  const CComBSTR text(SysAllocStringLen(nullptr, 3));
  ASSERT_NE(text.Get(), nullptr);
  EXPECT_EQ(Chars(text.Get()), std::u16string(3, u'\0'));
}

// The owner hands its string on whole and frees it once (a sanitizer build sees a double
// free or a leak); an empty owner frees nothing.
TEST(BstrTest, OwnerMovesItsStringAndFreesItOnce) {
  CComBSTR first = CComBSTR::FromNarrow("TaveloProxy");
  ASSERT_TRUE(first);
  // Comparing this pointer later shows that a move hands over the same allocation, not a copy.
  const BSTR text = first.Get();
  CComBSTR second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.Get(), text);
  CComBSTR third = CComBSTR::FromNarrow("other");
  third = std::move(second);
  EXPECT_EQ(third.Get(), text);
  EXPECT_EQ(BstrToUtf8(third.Get()), "TaveloProxy");
  third.Free();
  EXPECT_FALSE(third);
  EXPECT_FALSE(CComBSTR::FromNarrow(nullptr));
}

}  // namespace
