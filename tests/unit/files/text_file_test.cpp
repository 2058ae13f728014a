/*
 * Checks text-mode file access: CR LF on disk becomes LF in memory when read, and LF becomes CR LF
 * when written. Tables of stored bytes and expected pieces drive the reading and writing tests,
 * with some rows sized from the class's own buffer so that a line end falls on its edge. The
 * remaining tests cover failed opens, use in the wrong mode, moves, and a write that the system
 * cuts short. Files live in a temporary directory made anew for each test.
 */
#include "platform/files/text_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using namespace std::string_literals;

// Taken from the class, so the edge cases below keep hitting the buffer's end if its size changes.
constexpr std::size_t kBuf = CTextFile::kBufferSize;

// Reads the file piece by piece as the callers do, each piece up to its first NUL.
std::vector<std::string> ReadPieces(const std::string& path, int capacity) {
  CTextFile file = CTextFile::Open(path, CTextFile::Mode::kRead);
  EXPECT_TRUE(file.IsOpen()) << std::strerror(file.Error());
  std::vector<std::string> pieces;
  std::vector<char> buffer(static_cast<std::size_t>(capacity));
  while (file.Gets(buffer.data(), capacity)) pieces.emplace_back(buffer.data());
  // The call that ends the loop must also leave an empty string behind, not the last piece again.
  EXPECT_STREQ(buffer.data(), "");
  EXPECT_TRUE(file.Close());
  return pieces;
}

struct ReadCase {
  const char* name;
  std::string stored;
  int capacity;
  std::vector<std::string> pieces;
};

// Capacity includes the terminating NUL: with 4, "abcdefg\n" arrives as "abc", "def" and "g\n".
// With 3, "ab" fills the first piece and the CR LF after it comes as a lone "\n" in the next. In
// the refill rows, kBuf - 1 x's make the CR byte number kBuf, so whatever follows it lies beyond
// the first full buffer.
const ReadCase kReadCases[] = {
    {"CrLfBecomesLf", "one\r\ntwo\r\n", 1000, {"one\n", "two\n"}},
    {"LfAlone", "one\ntwo", 1000, {"one\n", "two"}},
    {"LoneCrKept", "a\rb\n", 1000, {"a\rb\n"}},
    {"CrAtEndKept", "a\r", 1000, {"a\r"}},
    {"CrCrLf", "a\r\r\n", 1000, {"a\r\n"}},
    {"CtrlZIsOrdinary", "a\x1A" "b\r\nc", 1000, {"a\x1A" "b\n", "c"}},
    {"CapacityCutsPieces", "abcdefg\n", 4, {"abc", "def", "g\n"}},
    {"CrLfRightAtCapacity", "ab\r\ncd", 3, {"ab", "\n", "cd"}},
    {"SmallestCapacity", "ab", 2, {"a", "b"}},
    {"NulEndsThePieceText", "a\0b\nc"s, 1000, {"a", "c"}},
    {"Empty", "", 1000, {}},
    // The internal buffer ends between CR and LF: the pair still arrives as one LF.
    {"CrLfAcrossRefill", std::string(kBuf - 1, 'x') + "\r\ny", 2 * static_cast<int>(kBuf),
     {std::string(kBuf - 1, 'x') + "\n", "y"}},
    {"LoneCrAtRefill", std::string(kBuf - 1, 'x') + "\rz", 2 * static_cast<int>(kBuf),
     {std::string(kBuf - 1, 'x') + "\rz"}},
    {"CrAtRefillThenEnd", std::string(kBuf - 1, 'x') + "\r", 2 * static_cast<int>(kBuf),
     {std::string(kBuf - 1, 'x') + "\r"}},
};

class TextFileReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(TextFileReadTest, DeliversPieces) {
  const ReadCase& c = GetParam();
  CTempDir dir;
  EXPECT_EQ(ReadPieces(dir.WriteFile("f.txt", c.stored), c.capacity), c.pieces);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextFileReadTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// GetLine stores what Gets stores and says how much, NUL bytes and all.
TEST(TextFileGetLineTest, CountsNulBytes) {
  CTempDir dir;
  CTextFile file = CTextFile::Open(dir.WriteFile("f.txt", "a\0b\r\nc\0\0"s), CTextFile::Mode::kRead);
  ASSERT_TRUE(file.IsOpen());
  char buffer[16];
  // Six stored bytes have been consumed up to here, a, NUL, b, CR, LF being five of them at most;
  // the count is 4 because the CR LF pair arrives as one LF.
  EXPECT_EQ(file.GetLine(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "a\0b\n"s);
  EXPECT_EQ(file.GetLine(buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "c\0\0"s);
  // Zero marks the end of the file, and the buffer is still terminated, as with Gets.
  EXPECT_EQ(file.GetLine(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

struct WriteCase {
  const char* name;
  std::string text;
  std::string stored;
};

// ManyLines turns 3 * kBuf + 1 line feeds into 6 * kBuf + 2 stored bytes. The odd count of line
// feeds keeps the text from being a whole number of buffers.
const WriteCase kWriteCases[] = {
    {"LfBecomesCrLf", "a\nb\n\n", "a\r\nb\r\n\r\n"},
    {"CrAndNulKept", "a\rb\0c"s, "a\rb\0c"s},
    {"Empty", "", ""},
    // Pairs that would straddle the buffer's end.
    {"ManyLines", std::string(3 * kBuf + 1, '\n'), [] {
       std::string s;
       for (std::size_t i = 0; i < 3 * kBuf + 1; ++i) s += "\r\n";
       return s;
     }()},
};

class TextFileWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(TextFileWriteTest, StoresAndReadsBack) {
  const WriteCase& c = GetParam();
  CTempDir dir;
  const std::string path = dir.Path() + "/out.txt";
  CTextFile file = CTextFile::Open(path, CTextFile::Mode::kWriteTruncate);
  ASSERT_TRUE(file.IsOpen()) << std::strerror(file.Error());
  // Write counts the characters taken from the text, not the bytes stored: "a\nb\n\n" returns 5
  // although 8 bytes reach the file.
  EXPECT_EQ(file.Write(c.text.data(), c.text.size()), c.text.size());
  // Asked before Close, so the size has to include text that was just written.
  EXPECT_EQ(file.SizeOnDisk(), c.stored.size());
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(dir.ReadFile("out.txt"), c.stored);

  // Reading back in text mode gives the text written.
  std::string back;
  CTextFile reader = CTextFile::Open(path, CTextFile::Mode::kRead);
  ASSERT_TRUE(reader.IsOpen());
  char piece[1000];
  while (reader.Gets(piece, sizeof piece)) back.append(piece, std::strlen(piece));
  // Gets reports no length and strlen stops at the first NUL, so a text holding one can't be
  // rebuilt this way: "a\rb\0c" would come back as "a\rb".
  if (c.text.find('\0') == std::string::npos) {
    EXPECT_EQ(back, c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TextFileWriteTest, testing::ValuesIn(kWriteCases),
                         [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

TEST(TextFileTest, WriteModeEmptiesAnExistingFile) {
  CTempDir dir;
  // Longer than the new text on purpose, since leftovers of the old content would show after
  // HELLO.
  const std::string path = dir.WriteFile("eam_msg0.txt", "a much longer first text\r\n");
  CTextFile file = CTextFile::Open(path, CTextFile::Mode::kWriteTruncate);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Write("HELLO", 5), 5u);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(dir.ReadFile("eam_msg0.txt"), "HELLO");
}

struct OpenFailureCase {
  const char* name;
  const char* entry;  // what stands at the path: "missing", "nofolder", "dir", "fifo"
  CTextFile::Mode mode;
  int error;
};

const OpenFailureCase kOpenFailureCases[] = {
    {"MissingForReading", "missing", CTextFile::Mode::kRead, ENOENT},
    {"MissingFolderForWriting", "nofolder", CTextFile::Mode::kWriteTruncate, ENOENT},
    {"DirectoryForReading", "dir", CTextFile::Mode::kRead, EISDIR},
    {"DirectoryForWriting", "dir", CTextFile::Mode::kWriteTruncate, EISDIR},
    // Neither open may block, though no one is at the FIFO's other end.
    {"FifoForReading", "fifo", CTextFile::Mode::kRead, ENXIO},
    {"FifoForWriting", "fifo", CTextFile::Mode::kWriteTruncate, ENXIO},
};

class TextFileOpenFailureTest : public testing::TestWithParam<OpenFailureCase> {};

// Builds the obstacle named by the row, then checks the open's errno and that the closed object
// can still be used: Gets fails, Write takes nothing and Close returns false.
TEST_P(TextFileOpenFailureTest, CannotBeOpened) {
  const OpenFailureCase& c = GetParam();
  CTempDir dir;
  std::string path = dir.Path() + "/entry";
  const std::string entry = c.entry;
  if (entry == "nofolder") path = dir.Path() + "/no/such/folder/f.txt";
  if (entry == "dir") {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  }
  if (entry == "fifo") {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  }

  CTextFile file = CTextFile::Open(path, c.mode);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Error(), c.error) << std::strerror(file.Error());
  // Starts out non-empty so that the check below proves the failed Gets stored an empty string.
  char piece[16] = "x";
  EXPECT_FALSE(file.Gets(piece, sizeof piece));
  EXPECT_STREQ(piece, "");
  EXPECT_EQ(file.Write("a", 1), 0u);
  EXPECT_FALSE(file.Close());
}

INSTANTIATE_TEST_SUITE_P(Cases, TextFileOpenFailureTest, testing::ValuesIn(kOpenFailureCases),
                         [](const testing::TestParamInfo<OpenFailureCase>& info) { return info.param.name; });

TEST(TextFileTest, ReadOnlyAndWriteOnlyUses) {
  CTempDir dir;
  const std::string path = dir.WriteFile("f.txt", "text\n");
  CTextFile reader = CTextFile::Open(path, CTextFile::Mode::kRead);
  // Use against the open mode takes nothing and sets EBADF, though the file itself is open.
  EXPECT_EQ(reader.Write("a", 1), 0u);
  EXPECT_EQ(reader.Error(), EBADF);

  CTextFile writer = CTextFile::Open(path, CTextFile::Mode::kWriteTruncate);
  char piece[16];
  EXPECT_FALSE(writer.Gets(piece, sizeof piece));
  EXPECT_EQ(writer.Error(), EBADF);
}

TEST(TextFileTest, MovedFileKeepsItsDescriptorAndAssignmentClosesTheOldOne) {
  CTempDir dir;
  const std::string first = dir.WriteFile("first.txt", "1\n");
  const std::string second = dir.WriteFile("second.txt", "2\n");
  CTextFile a = CTextFile::Open(first, CTextFile::Mode::kRead);
  CTextFile b(std::move(a));
  EXPECT_FALSE(a.IsOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  ASSERT_TRUE(b.IsOpen());
  // Here b already holds the first file, so reading "2\n" next shows that the assignment replaced
  // both the descriptor and any buffered text.
  b = CTextFile::Open(second, CTextFile::Mode::kRead);
  char piece[16];
  ASSERT_TRUE(b.Gets(piece, sizeof piece));
  EXPECT_STREQ(piece, "2\n");
}

// A file that cannot grow (here: the process's file-size limit, as a full share would)
// makes Close report the failure rather than success.
TEST(TextFileTest, LostWriteShowsAtClose) {
  CTempDir dir;
  struct sigaction ignore {};
  struct sigaction previousAction {};
  // By default SIGXFSZ ends the process; once ignored, a write past the limit fails with EFBIG
  // instead.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previousAction), 0);
  rlimit previousLimit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
  rlimit small = previousLimit;
  // Only the soft limit is lowered, because an unprivileged process may raise it again up to the
  // unchanged hard limit.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  CTextFile file = CTextFile::Open(dir.Path() + "/big.txt", CTextFile::Mode::kWriteTruncate);
  ASSERT_TRUE(file.IsOpen());
  // Three buffers' worth can't all be held in memory, so Write itself meets the limit and takes
  // less than the full text.
  const std::string text(3 * kBuf, 'x');
  const std::size_t taken = file.Write(text.data(), text.size());
  const bool closed = file.Close();
  // Results are kept in variables and checked after the limit and the signal action are restored,
  // so that the reporting of a failure isn't subject to the 100-byte limit.
  const int error = file.Error();

  ::setrlimit(RLIMIT_FSIZE, &previousLimit);
  ::sigaction(SIGXFSZ, &previousAction, nullptr);
  EXPECT_LT(taken, text.size());
  EXPECT_FALSE(closed);
  EXPECT_EQ(error, EFBIG);
}

}  // namespace
