/*
 * Checks number parsing on its own, then lookups of an integer and a string in an INI file. The
 * table-driven lookups write their content to c/IDInfo.ini in a fresh temporary directory and pass
 * that directory as the root that stands behind the Windows path. Other tests put a folder, a FIFO
 * or symbolic links where the file should be and expect the caller's default back.
 */
#include "platform/files/profile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace {

using namespace std::string_literals;

// Differs from the numbers the tables expect to be parsed, so a returned default can't be mistaken
// for a value read, such as the 0 from "0x10".
constexpr int kDefault = -7;
constexpr const char* kIniPath = "C:\\IDInfo.ini";  // dir/c/IDInfo.ini

struct IntCase {
  const char* value;
  int expected;
};

// Digits count up to the first other character: "0x10" stops at the x and gives 0, while "010" is
// decimal 10, not octal 8. A sign has to touch its digits, so "- 5" yields the default. 4294967297
// is 2^32 + 1, which leaves 1 after the wrap.
const IntCase kIntCases[] = {
    {"42", 42},        {"010", 10},       {"42abc", 42},     {"abc", kDefault}, {"", kDefault},
    {"  17", 17},      {"\t3", 3},        {"-5", -5},        {"+5", 5},         {"-", kDefault},
    {"- 5", kDefault}, {"0x10", 0},       {"0", 0},          {"12 34", 12},     {"2147483647", 2147483647},
    {"4294967297", 1},  // digits beyond 32 bits wrap
};

TEST(ProfileIntTest, ReadsLeadingDecimalDigits) {
  for (const IntCase& c : kIntCases) {
    EXPECT_EQ(ParseProfileInt(c.value, kDefault), c.expected) << '"' << c.value << '"';
  }
}

struct LookupCase {
  const char* name;
  std::string content;
  int expected;  // of [PROCESS] TaveloProxy with the default kDefault
};

// Rows with NUL bytes need the s suffix, since a plain literal would end at its first NUL when
// converted to std::string. NulInValueLine splits its literal after \0 because \02 would be one
// octal escape. NulInLongLineHidesNoKey puts 7 + 192 = 199 bytes ahead of TaveloProxy=99, text
// that must not count as a line of its own.
const LookupCase kLookupCases[] = {
    {"Plain", "[PROCESS]\nTaveloProxy=42\n", 42},
    {"NamesIgnoreCase", "[process]\ntaveloproxy = 42\n", 42},
    {"BomAndCrLf", "\xEF\xBB\xBF[PROCESS]\r\nOther=1\r\nTaveloProxy=42\r\n", 42},
    {"BlanksAroundNames", "[ PROCESS ]\n  TaveloProxy  =  42  \n", 42},
    {"IndentedAfterAnotherKey", "[PROCESS]\nOther=1\n   TaveloProxy=42\n", 42},
    {"QuotedValue", "[PROCESS]\nTaveloProxy=\"42\"\n", 42},
    {"InlineComment", "[PROCESS]\nTaveloProxy=42 ; this station\n", 42},
    {"FirstOfDuplicates", "[PROCESS]\nTaveloProxy=42\nTaveloProxy=43\n", 42},
    {"AmongOtherSections", "[A]\nTaveloProxy=1\n[PROCESS]\nTaveloProxy=42\n[B]\nTaveloProxy=2\n", 42},
    {"LastLineWithoutLineEnd", "[PROCESS]\nTaveloProxy=42", 42},
    {"CommentedOut", "[PROCESS]\n;TaveloProxy=42\n#TaveloProxy=43\n", kDefault},
    {"KeyInOtherSection", "[OTHER]\nTaveloProxy=42\n", kDefault},
    {"MissingSection", "TaveloProxy=42\n", kDefault},
    {"EmptyValue", "[PROCESS]\nTaveloProxy=\n", kDefault},
    {"EmptyFile", "", kDefault},
    {"Garbage", "\x01\x02[\xFF\xFE=\n]]]===\n\0\0\0[PROCESS\nTaveloProxy\n"s, kDefault},
    {"GarbageBeforeTheKey", "\x7F\x80 nonsense\n[PROCESS]\n=5\nTaveloProxy=42\n", 42},
    {"NulInValueLine", "[PROCESS]\nTaveloProxy=4\0" "2\n"s, 4},
    // A line longer than the parser's buffer is cut, not read as two lines.
    {"LongCommentHidesNoKey", "[PROCESS]\n;" + std::string(300, 'c') + "TaveloProxy=99\n", kDefault},
    {"KeyAfterLongLine", "[PROCESS]\nLong=" + std::string(1000, 'v') + "\nTaveloProxy=42\n", 42},
    // NUL bytes inside an over-long line neither split it nor hide the line after it.
    {"NulInLongLineHidesNoKey", "[PROCESS]\nJunk=a\0"s + std::string(192, 'j') + "TaveloProxy=99\n", kDefault},
    {"NulInCutOffPartHidesNoKey",
     "[PROCESS]\nLong=" + std::string(300, 'v') + "\0tail\nTaveloProxy=42\n"s, 42},
    {"NulStartsCutOffPart", "[PROCESS]\nLong=" + std::string(195, 'v') + "\0\0\nTaveloProxy=42\n"s, 42},
};

TEST(ProfileLookupTest, FindsTheProcessId) {
  for (const LookupCase& c : kLookupCases) {
    SCOPED_TRACE(c.name);
    CTempDir dir;
    dir.WriteFile("c/IDInfo.ini", c.content);
    EXPECT_EQ(GetPrivateProfileInt(kIniPath, dir.Path(), "PROCESS", "TaveloProxy", kDefault), c.expected);
  }
}

TEST(ProfileLookupTest, UnreadableFilesGiveTheDefault) {
  CTempDir dir;
  ASSERT_EQ(::mkdir((dir.Path() + "/c").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir.Path() + "/c/folder.ini").c_str(), 0700), 0);
  // Nothing opens the other end of this FIFO, so a lookup that waited for a writer would hang the
  // test instead of failing it.
  ASSERT_EQ(::mkfifo((dir.Path() + "/c/fifo.ini").c_str(), 0600), 0);
  for (const char* path : {"C:\\missing.ini", "C:\\folder.ini", "C:\\fifo.ini", "not a Windows path"}) {
    EXPECT_EQ(GetPrivateProfileInt(path, dir.Path(), "PROCESS", "TaveloProxy", kDefault), kDefault) << path;
    EXPECT_EQ(GetPrivateProfileString(path, dir.Path(), "TaveloProxy", "PeerHost", "localhost"), "localhost")
        << path;
  }
}

// The settings file is opened beneath the root like every mapped path: a link out of the
// root reads as a missing file, a link that stays inside is followed.
TEST(ProfileLookupTest, LinksOutOfTheRootGiveTheDefault) {
  CTempDir dir;
  // One level below the temporary directory, so that outside.ini can lie beyond the root and still
  // be removed with the rest.
  const std::string root = dir.Path() + "/root";
  // The value 66 is found nowhere inside the root; a link followed out of it would show as 66
  // instead of -7.
  dir.WriteFile("outside.ini", "[PROCESS]\nTaveloProxy=66\n");
  dir.WriteFile("root/c/real.ini", "[PROCESS]\nTaveloProxy=42\n");
  ASSERT_EQ(::symlink((dir.Path() + "/outside.ini").c_str(), (root + "/c/absolute.ini").c_str()), 0);
  // Resolved from root/c, the first .. reaches the root and the second the temporary directory,
  // where outside.ini lies.
  ASSERT_EQ(::symlink("../../outside.ini", (root + "/c/climbing.ini").c_str()), 0);
  ASSERT_EQ(::symlink("real.ini", (root + "/c/inside.ini").c_str()), 0);
  EXPECT_EQ(GetPrivateProfileInt("C:\\absolute.ini", root, "PROCESS", "TaveloProxy", kDefault), kDefault);
  EXPECT_EQ(GetPrivateProfileInt("C:\\climbing.ini", root, "PROCESS", "TaveloProxy", kDefault), kDefault);
  EXPECT_EQ(GetPrivateProfileInt("C:\\inside.ini", root, "PROCESS", "TaveloProxy", kDefault), 42);
}

struct StringCase {
  const char* name;
  std::string content;
  std::string expected;  // of [TaveloProxy] PeerHost with the default "localhost"
};

// A matching pair of quotes is stripped, while a lone one stays part of the value. A value that is
// empty, even if only after its quotes are gone, gives the default rather than an empty string.
const StringCase kStringCases[] = {
    {"Plain", "[TaveloProxy]\nPeerHost=tavelo-server\n", "tavelo-server"},
    {"CaseKeptInValue", "[taveloproxy]\npeerhost=Tavelo.Example\r\n", "Tavelo.Example"},
    {"SingleQuoted", "[TaveloProxy]\nPeerHost='10.1.2.3'\n", "10.1.2.3"},
    {"UnmatchedQuoteKept", "[TaveloProxy]\nPeerHost=\"host\n", "\"host"},
    {"EmptyCountsAsMissing", "[TaveloProxy]\nPeerHost=\n", "localhost"},
    {"EmptyQuotesCountAsMissing", "[TaveloProxy]\nPeerHost=\"\"\n", "localhost"},
    {"Missing", "[PROCESS]\nTaveloProxy=42\n", "localhost"},
    {"NulInLongLineSetsNothing", "[TaveloProxy]\nJunk=a\0"s + std::string(192, 'j') + "PeerHost=evil\n",
     "localhost"},
};

TEST(ProfileLookupTest, FindsThePeerHost) {
  for (const StringCase& c : kStringCases) {
    SCOPED_TRACE(c.name);
    CTempDir dir;
    dir.WriteFile("c/IDInfo.ini", c.content);
    EXPECT_EQ(GetPrivateProfileString(kIniPath, dir.Path(), "TaveloProxy", "PeerHost", "localhost"), c.expected);
  }
}

}  // namespace
