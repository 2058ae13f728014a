#include "tests/fuzz/fuzz_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "wire/byte_order.h"
#include "wire/message_ids.h"
#include "wire/signal_activity_record.h"

namespace fs = std::filesystem;

namespace {

// The temporary stream closes at the end of its statement, so the file is complete before the
// constructor takes its stat.
void WriteFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The target is stored as written and need not exist. A relative one is resolved from the link's
// own folder, not from the working directory.
void Link(const fs::path& target, const fs::path& link) {
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
}

}  // namespace

// abort raises SIGABRT, which libFuzzer reports as a crash, and skips static destructors.
void FuzzFinding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

const CFuzzRoot& CFuzzRoot::Get() {
  static const CFuzzRoot root;
  return root;
}

// An address added here needs its own folder under shares in the constructor.
const std::vector<std::string>& CFuzzRoot::StationAddresses() {
  static const std::vector<std::string> addresses = {"127.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.3"};
  return addresses;
}

CFuzzRoot::CFuzzRoot() {
  // /dev/shm when there is one: every input writes a file or two.
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls through to /tmp.
  std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : (tmp != nullptr && *tmp ? tmp : "/tmp");
  std::string pattern = base + "/tavelo-fuzz-XXXXXX";
  // mkdtemp replaces the six X characters in place, so the pattern must be writable and is copied
  // to m_base only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) FuzzFinding("cannot make the fuzz folder");
  m_base = pattern;
  m_root = m_base + "/root";
  m_outside = m_base + "/outside";
  const fs::path root = m_root;
  const fs::path outside = m_outside;

  WriteFile(outside / "secret.txt", std::string(kOutsideMarker) + "\n");
  WriteFile(root / "c/inside.txt", "inside the root\nsecond line\r\n");
  Link("inside.txt", root / "c/in-link.txt");
  Link(outside / "secret.txt", root / "c/abs-out.txt");
  Link("../../outside/secret.txt", root / "c/rel-out.txt");
  Link("../../outside", root / "c/outdir");
  Link("../../outside/created.txt", root / "c/dangling-out.txt");
  fs::create_directories(root / "c/Corvale/DataFiles");
  fs::create_directories(root / "shares/127.0.0.1/Corvale/Runtime");
  Link(outside, root / "shares/10.0.0.1/Corvale/Runtime");
  Link("../../../../../outside/created.txt", root / "shares/10.0.0.2/Corvale/Runtime/eam_msg0.txt");
  Link("../../../outside", root / "shares/10.0.0.3/Corvale");

  struct stat info {};
  // Device and inode identify the file by whatever path or link it is later opened.
  if (::stat((outside / "secret.txt").c_str(), &info) != 0) FuzzFinding("cannot stat the outside file");
  m_secretDevice = info.st_dev;
  m_secretInode = info.st_ino;
}

CFuzzRoot::~CFuzzRoot() {
  // Runs at a normal exit only: after a finding the layout stays for a look.
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor. Links are
  // removed themselves, not followed.
  fs::remove_all(m_base, ignored);
}

bool CFuzzRoot::IsOutsideFile(int fd) const {
  struct stat info {};
  // A descriptor that fstat rejects, such as -1, counts as not outside.
  return ::fstat(fd, &info) == 0 && info.st_dev == m_secretDevice && info.st_ino == m_secretInode;
}

void CFuzzRoot::CheckOutsideUntouched() const {
  DIR* folder = ::opendir(m_outside.c_str());
  if (folder == nullptr) FuzzFinding("the outside folder is gone");
  int entries = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    ++entries;
    if (std::strcmp(entry->d_name, "secret.txt") != 0) {
      ::closedir(folder);
      FuzzFinding("a file was created outside the root");
    }
  }
  ::closedir(folder);
  struct stat info {};
  // The loop has already refused other names, so a count other than 1 means secret.txt is gone.
  // The added 1 is the newline written after the marker.
  if (entries != 1 || ::stat((m_outside + "/secret.txt").c_str(), &info) != 0 ||
      static_cast<std::size_t>(info.st_size) != kOutsideMarker.size() + 1) {
    FuzzFinding("the file outside the root was changed");
  }
}

void CFuzzReporter::Report(const char* text, int isStatus) {
  if (text == nullptr) FuzzFinding("a null report text");
  if (isStatus != 0 && isStatus != 1) FuzzFinding("a report to no pane");
  // The volatile result keeps the compiler from dropping strlen, whose scan is the actual check.
  volatile std::size_t length = std::strlen(text);
  (void)length;
}

bool CFuzzRouterSide::SendToPeer(const std::uint8_t* block, std::int32_t size) {
  // Checked before the copy, since a negative size would give an inverted range.
  if (size < 0) FuzzFinding("a negative send size");
  std::vector<std::uint8_t> copy(block, block + size);
  // Only the text behind a signal-activity record comes from a file; the bytes before it
  // are the delivery's own, which may hold anything, the marker included.
  const bool isRecord = copy.size() >= kSignalActivityRecordSize && LoadU16(copy.data()) == C_MSG_ID_SIGNAL_ACTIVITY_RECORD;
  if (isRecord) {
    const std::string_view text(reinterpret_cast<const char*>(copy.data()) + kRecordTextOffset,
                                copy.size() - kRecordTextOffset);
    if (text.find(kOutsideMarker) != std::string_view::npos) FuzzFinding("a file outside the root was sent");
  }
  return true;
}

void CFuzzRouterSide::StartSessionOnce(const std::uint8_t* message) {
  // The session start reads the whole 20-byte request.
  std::uint8_t copy[20];
  std::memcpy(copy, message, sizeof copy);
  // Using the last byte through a volatile keeps the copy from being optimized away.
  volatile std::uint8_t sink = copy[19];
  (void)sink;
}

HRESULT CFuzzPeerSide::SubmitToRouter(const std::uint8_t* message, std::int32_t length) {
  if (length < 0) FuzzFinding("a negative submit length");
  // Read whole, as the bus client copies it.
  const std::vector<std::uint8_t> copy(message, message + length);
  return S_OK;
}

std::vector<std::uint8_t> CFuzzInput::Bytes(std::size_t count) {
  // With 10 bytes of input and 7 read, a request for 5 takes 3 and leaves the position at 10;
  // further requests return an empty vector.
  const std::size_t taken = std::min(count, m_size - std::min(m_at, m_size));
  std::vector<std::uint8_t> bytes(m_data + m_at, m_data + m_at + taken);
  m_at += taken;
  return bytes;
}

void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The low half goes first, matching CFuzzInput::U32: 0x00010203 is appended as 03 02 01 00.
void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  AppendU16(out, static_cast<std::uint16_t>(value));
  AppendU16(out, static_cast<std::uint16_t>(value >> 16));
}
