/*
 * Runs the same file system layouts against two functions that open a path beneath a root, and
 * expects the same contents or the same errno from both. CLayout builds each layout in its own
 * temporary folder from a list of entries, with files outside the root as bait. One table serves a
 * reading test and a creating, truncating test. The last tests go through CTextFile, which adds
 * the refusal of folders and FIFOs and the mapping of Windows paths.
 */
#include "platform/files/beneath_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/text_file.h"
#include "tests/support/temp_dir.h"

namespace {

// Every layout lives in a fresh folder T: the root is T/root, and beside it, out of reach,
// T/outside.txt and T/outdir/f.txt. "@T" in a link target stands for T's absolute path.
constexpr const char* kOutsideText = "outside";

// One thing to create beneath the root. CLayout makes the parent folders itself, so a layout need
// not list them.
struct Entry {
  enum class Kind { kFile, kFolder, kLink, kFifo };
  Kind kind;
  std::string path;    // beneath the root
  std::string target;  // kFile: its bytes; kLink: where it points
};

Entry File(std::string path, std::string bytes) { return {Entry::Kind::kFile, std::move(path), std::move(bytes)}; }
Entry Folder(std::string path) { return {Entry::Kind::kFolder, std::move(path), {}}; }
Entry Link(std::string path, std::string target) { return {Entry::Kind::kLink, std::move(path), std::move(target)}; }
Entry Fifo(std::string path) { return {Entry::Kind::kFifo, std::move(path), {}}; }

struct LayoutCase {
  const char* name;
  std::vector<Entry> layout;
  std::string open;                   // the path opened beneath the root
  std::optional<std::string> reads;   // what the open file holds; none: the open fails...
  int error;                          // ...with this errno
};

// Both openers must report EXDEV as soon as a path leaves the root, even if it would return:
// "../../root/b/g.txt" in folder a climbs to T and comes back, and is still refused. Checking only
// the final target would let it through. A trailing slash demands a folder, hence ENOTDIR after a
// file. The 5000 letters exceed Linux's limits for a name (255) and for a path (4096).
const std::vector<LayoutCase>& LayoutCases() {
  static const std::vector<LayoutCase> cases = {
      {"PlainFile", {File("a/f.txt", "inside")}, "a/f.txt", "inside", 0},
      {"MissingFile", {Folder("a")}, "a/f.txt", std::nullopt, ENOENT},
      {"MissingFolder", {}, "a/f.txt", std::nullopt, ENOENT},
      {"LinkToOutsideFile", {Link("a/f.txt", "../../outside.txt")}, "a/f.txt", std::nullopt, EXDEV},
      {"AbsoluteLinkToOutsideFile", {Link("a/f.txt", "@T/outside.txt")}, "a/f.txt", std::nullopt, EXDEV},
      {"LinkToOutsideFolderMidPath", {Link("a", "../outdir")}, "a/f.txt", std::nullopt, EXDEV},
      {"AbsoluteLinkToOutsideFolderMidPath", {Folder("s"), Link("s/a", "@T/outdir")}, "s/a/f.txt", std::nullopt,
       EXDEV},
      // Absolute links are refused even when they would land inside the root: their target
      // depends on where the root happens to be.
      {"AbsoluteLinkBackIntoRoot", {File("b/g.txt", "inside"), Link("a/f.txt", "@T/root/b/g.txt")}, "a/f.txt",
       std::nullopt, EXDEV},
      {"LinkThatClimbsOutAndBack", {File("b/g.txt", "inside"), Link("a/f.txt", "../../root/b/g.txt")}, "a/f.txt",
       std::nullopt, EXDEV},
      {"LinkInsideRoot", {File("b/g.txt", "inside"), Link("a/f.txt", "../b/g.txt")}, "a/f.txt", "inside", 0},
      {"FolderLinkInsideRoot", {File("b/f.txt", "inside"), Link("a", "b")}, "a/f.txt", "inside", 0},
      {"ChainOfLinksInsideRoot", {File("c/h.txt", "inside"), Link("a/f.txt", "../b/g.txt"), Link("b/g.txt", "../c/h.txt")},
       "a/f.txt", "inside", 0},
      {"LinkLoop", {Link("a/f.txt", "g.txt"), Link("a/g.txt", "f.txt")}, "a/f.txt", std::nullopt, ELOOP},
      {"DanglingLink", {Link("a/f.txt", "nothing.txt")}, "a/f.txt", std::nullopt, ENOENT},
      {"FileInPlaceOfFolder", {File("a", "x")}, "a/f.txt", std::nullopt, ENOTDIR},
      {"TrailingSlashAfterFile", {File("a/f.txt", "x")}, "a/f.txt/", std::nullopt, ENOTDIR},
      {"TrailingSlashAfterFileLink", {File("a/g.txt", "x"), Link("a/f.txt", "g.txt")}, "a/f.txt/", std::nullopt,
       ENOTDIR},
      {"TooLong", {}, std::string(5000, 'a'), std::nullopt, ENAMETOOLONG},
      {"DotDotAboveRoot", {}, "../outside.txt", std::nullopt, EXDEV},
      {"AbsolutePath", {}, "/proc/self/status", std::nullopt, EXDEV},
  };
  return cases;
}

using Opener = int (*)(const std::string&, std::string_view, int, mode_t);

struct OpenerCase {
  const char* name;
  Opener open;
};

// Each opener becomes a test parameter, so a change that shifts the result of one of them shows as
// a difference from the other.
const OpenerCase kOpeners[] = {
    {"Openat2", &OpenBeneathRoot},
    {"Walk", &OpenBeneathRootByWalk},
};

class CLayout {
 public:
  explicit CLayout(const std::vector<Entry>& entries) {
    // The files outside really exist, so an opener that escapes would succeed and read "outside"
    // instead of failing with a harmless ENOENT.
    m_dir.WriteFile("outside.txt", kOutsideText);
    m_dir.WriteFile("outdir/f.txt", kOutsideText);
    std::filesystem::create_directories(Root());
    for (const Entry& e : entries) {
      const std::filesystem::path path = std::filesystem::path(Root()) / e.path;
      std::filesystem::create_directories(path.parent_path());
      switch (e.kind) {
        // WriteFile takes a path relative to T, hence the "root/" in front.
        case Entry::Kind::kFile: m_dir.WriteFile("root/" + e.path, e.target); break;
        case Entry::Kind::kFolder: std::filesystem::create_directories(path); break;
        case Entry::Kind::kLink: {
          std::string target = e.target;
          // T is known only at run time, so the two characters are replaced here: "@T/outdir"
          // becomes T's path followed by "/outdir".
          if (target.starts_with("@T")) target.replace(0, 2, m_dir.Path());
          // The target is stored as text and need not exist, which makes dangling links and loops
          // possible. A relative target counts from the link's own folder.
          std::filesystem::create_symlink(target, path);
          break;
        }
        case Entry::Kind::kFifo: EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
      }
    }
  }
  std::string Root() const { return m_dir.Path() + "/root"; }
  // The name is relative to T and not to the root, as it is for Exists.
  std::string Outside(std::string_view name) const { return m_dir.ReadFile(name); }
  bool Exists(std::string_view name) const { return std::filesystem::exists(m_dir.Path() + "/" + std::string(name)); }

 private:
  CTempDir m_dir;
};

// Reads in pieces until read returns zero or fails; a failure would show as short text in the
// comparison.
std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[256];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
  return bytes;
}

class BeneathRootTest : public testing::TestWithParam<OpenerCase> {};

TEST_P(BeneathRootTest, ReadsOnlyBeneathTheRoot) {
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.name);
    CLayout layout(c.layout);
    // Clears what building the layout may have left, so a stale errno cannot pass for the expected
    // one.
    errno = 0;
    const int fd = GetParam().open(layout.Root(), c.open, O_RDONLY | O_NONBLOCK, 0);
    if (c.reads) {
      ASSERT_GE(fd, 0) << std::strerror(errno);
      EXPECT_EQ(ReadAll(fd), *c.reads);
      ::close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      // errno is compared before close, which could change it.
      EXPECT_EQ(errno, c.error) << std::strerror(errno);
      // EXPECT_EQ does not leave the test, so a descriptor that was opened by mistake is still
      // closed here.
      if (fd >= 0) ::close(fd);
    }
  }
}

// Creating and emptying: nothing outside the root is emptied or created, and a refused path
// leaves no file behind.
TEST_P(BeneathRootTest, WritesOnlyBeneathTheRoot) {
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.name);
    CLayout layout(c.layout);
    // O_CREAT and O_TRUNC do their damage during the open itself, so an escape would empty or
    // create a file outside even if nothing were written.
    const int fd = GetParam().open(layout.Root(), c.open, O_RDWR | O_CREAT | O_TRUNC | O_NONBLOCK, 0600);
    if (fd >= 0) {
      ASSERT_EQ(::write(fd, "new", 3), 3);
      ::close(fd);
    }
    EXPECT_EQ(layout.Outside("outside.txt"), kOutsideText);
    EXPECT_EQ(layout.Outside("outdir/f.txt"), kOutsideText);
    // No layout makes this file or outdir/g.txt, so finding one would mean that the open created
    // it.
    EXPECT_FALSE(layout.Exists("f.txt"));
    EXPECT_FALSE(layout.Exists("outdir/g.txt"));
    // With O_CREAT, rows such as MissingFile may succeed by creating the file inside the root. So
    // only rows that could be read are required to open.
    if (c.reads) {
      EXPECT_GE(fd, 0) << std::strerror(errno);
    }
  }
}

// A dangling link inside the root to a name outside it creates nothing there.
TEST_P(BeneathRootTest, DanglingLinkOutCreatesNothing) {
  // Both links lie in T/root/a. "../../created.txt" therefore names T/created.txt, outside the
  // root, while "../created-inside.txt" names T/root/created-inside.txt, which may be created
  // through the link.
  CLayout layout({Link("a/f.txt", "../../created.txt"), Link("a/g.txt", "../created-inside.txt")});
  EXPECT_EQ(GetParam().open(layout.Root(), "a/f.txt", O_WRONLY | O_CREAT, 0600), -1);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_FALSE(layout.Exists("created.txt"));
  const int fd = GetParam().open(layout.Root(), "a/g.txt", O_WRONLY | O_CREAT, 0600);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  if (fd >= 0) ::close(fd);
  EXPECT_TRUE(layout.Exists("root/created-inside.txt"));
}

// An empty root must fail too and not stand for the current folder; its errno is left open.
TEST_P(BeneathRootTest, MissingRootFails) {
  EXPECT_EQ(GetParam().open("/nonexistent-root-for-tests", "a.txt", O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(GetParam().open("", "a.txt", O_RDONLY, 0), -1);
}

INSTANTIATE_TEST_SUITE_P(Openers, BeneathRootTest, testing::ValuesIn(kOpeners),
                         [](const testing::TestParamInfo<OpenerCase>& info) { return info.param.name; });

// CTextFile on top: directories and FIFOs beneath the root count as "cannot be opened",
// and a FIFO never blocks the open.
struct TextFileCase {
  const char* name;
  std::vector<Entry> layout;
  CTextFile::Mode mode;
  int error;
};

// On its own, a read-only open succeeds on a folder, and with O_NONBLOCK also on a FIFO. The
// EISDIR and ENXIO of the reading rows therefore need a look at the file type as well.
const TextFileCase kTextFileCases[] = {
    {"FolderForReading", {Folder("a/f.txt")}, CTextFile::Mode::kRead, EISDIR},
    {"FolderForWriting", {Folder("a/f.txt")}, CTextFile::Mode::kWriteTruncate, EISDIR},
    {"FifoForReading", {Fifo("a/f.txt")}, CTextFile::Mode::kRead, ENXIO},
    {"FifoForWriting", {Fifo("a/f.txt")}, CTextFile::Mode::kWriteTruncate, ENXIO},
    {"LinkOutForWriting", {Link("a/f.txt", "../../outside.txt")}, CTextFile::Mode::kWriteTruncate, EXDEV},
};

TEST(TextFileBeneathRootTest, RefusesWhatIsNoRegularFileInside) {
  for (const TextFileCase& c : kTextFileCases) {
    SCOPED_TRACE(c.name);
    CLayout layout(c.layout);
    CTextFile file = CTextFile::OpenBeneath(layout.Root(), "a/f.txt", c.mode);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Error(), c.error) << std::strerror(file.Error());
    // Matters most for LinkOutForWriting, where following the link would have truncated this file.
    EXPECT_EQ(layout.Outside("outside.txt"), kOutsideText);
  }
}

// Each drive and share is a root of its own: a link on drive C into a share is refused like
// one out of the root (share_root_test.cpp has the whole table).
TEST(TextFileBeneathRootTest, OpenMappedMapsThenOpensBeneath) {
  // C: maps to T/root/c and \\h\s to T/root/shares/h/s. into-share.txt ends inside the layout's
  // root but outside c, so it is refused with EXDEV just like out.txt.
  CLayout layout({File("shares/h/s/a.txt", "one\r\n"), Link("c/link.txt", "a.txt"), File("c/a.txt", "two"),
                  Link("c/into-share.txt", "../shares/h/s/a.txt"), Link("c/out.txt", "../../outside.txt")});
  char line[16];
  CTextFile share = CTextFile::OpenMapped("\\\\h\\s\\a.txt", layout.Root(), CTextFile::Mode::kRead);
  ASSERT_TRUE(share.IsOpen());
  EXPECT_TRUE(share.Gets(line, sizeof line));
  // The file holds "one\r\n"; Gets hands the line back with a bare newline.
  EXPECT_STREQ(line, "one\n");
  EXPECT_TRUE(CTextFile::OpenMapped("C:\\link.txt", layout.Root(), CTextFile::Mode::kRead).IsOpen());
  EXPECT_EQ(CTextFile::OpenMapped("C:\\into-share.txt", layout.Root(), CTextFile::Mode::kRead).Error(), EXDEV);
  EXPECT_EQ(CTextFile::OpenMapped("C:\\out.txt", layout.Root(), CTextFile::Mode::kRead).Error(), EXDEV);
  // A path without drive or share cannot be mapped, which is reported as EINVAL.
  EXPECT_EQ(CTextFile::OpenMapped("relative.txt", layout.Root(), CTextFile::Mode::kRead).Error(), EINVAL);
}

}  // namespace
