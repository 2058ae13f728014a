// What every fuzz target shares: a hostile share under a root of its own, made once per
// process, with the property checks that hold whatever the input; small stand-ins for the
// controller's services that read every byte they are handed (so the sanitizers see any
// read beyond it); and a reader over the fuzz input. A broken property ends the process
// with FuzzFinding, which libFuzzer records as a crash.
//
// The layout (T a fresh temporary folder; the root is T/root):
//   T/outside/secret.txt                         kOutsideMarker; nothing may read or change it
//   root/c/inside.txt, root/c/in-link.txt -> inside.txt
//   root/c/abs-out.txt -> T/outside/secret.txt, root/c/rel-out.txt -> ../../outside/secret.txt
//   root/c/outdir -> ../../outside, root/c/dangling-out.txt -> ../../outside/created.txt
//   root/shares/127.0.0.1/Corvale/Runtime/                       a plain share
//   root/shares/10.0.0.1/Corvale/Runtime -> T/outside             folder link out
//   root/shares/10.0.0.2/Corvale/Runtime/eam_msg0.txt -> ../../../../../outside/created.txt
//   root/shares/10.0.0.3/Corvale -> ../../../outside               share link out
//   root/c/Corvale/DataFiles/                                     the settings file's folder
// Single-threaded, as libFuzzer runs the targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xlate/proxy_services.h"

inline constexpr std::string_view kOutsideMarker = "OUTSIDE-THE-ROOT-4f1c9e";
inline constexpr std::uint32_t kFuzzProcessId = 42;

[[noreturn]] void FuzzFinding(const char* what);

class CFuzzRoot {
 public:
  // The one layout of this process.
  static const CFuzzRoot& Get();

  const std::string& Root() const { return m_root; }
  const std::string& Outside() const { return m_outside; }
  // Device and inode of T/outside/secret.txt: an open that reaches it left the root.
  bool IsOutsideFile(int fd) const;
  // FuzzFinding unless T/outside holds exactly secret.txt, unchanged.
  void CheckOutsideUntouched() const;
  // The station addresses whose shares the layout above gives.
  static const std::vector<std::string>& StationAddresses();

  CFuzzRoot(const CFuzzRoot&) = delete;
  CFuzzRoot& operator=(const CFuzzRoot&) = delete;
  ~CFuzzRoot();

 private:
  CFuzzRoot();
  std::string m_base;
  std::string m_root;
  std::string m_outside;
  std::uint64_t m_secretDevice = 0;
  std::uint64_t m_secretInode = 0;
};

// Reads every text handed to it up to its NUL, as the log panes and the Error Monitor do: an
// unterminated text shows as a read beyond its buffer.
class CFuzzReporter : public IReporter {
 public:
  void Report(const char* text, int isStatus) override;
};

class CFuzzRouterSide final : public IRouterSideServices {
 public:
  void Report(const char* text, int isStatus) override { m_reporter.Report(text, isStatus); }
  // Reads the block whole; a record whose text carries the outside marker was read from outside.
  bool SendToPeer(const std::uint8_t* block, std::int32_t size) override;
  void StartSessionOnce(const std::uint8_t* message) override;
  std::uint32_t ProcessId() const override { return kFuzzProcessId; }
  const std::string& Root() const override { return CFuzzRoot::Get().Root(); }

 private:
  CFuzzReporter m_reporter;
};

class CFuzzPeerSide final : public IPeerSideServices {
 public:
  explicit CFuzzPeerSide(std::string stationAddress) : m_stationAddress(std::move(stationAddress)) {}
  void Report(const char* text, int isStatus) override { m_reporter.Report(text, isStatus); }
  bool HasRouter() const override { return true; }
  HRESULT SubmitToRouter(const std::uint8_t* message, std::int32_t length) override;
  void EnableSessionTime() override {}
  std::string StationAddress() const override { return m_stationAddress; }
  std::int32_t EamFileNumber() const override { return 0; }
  const std::string& Root() const override { return CFuzzRoot::Get().Root(); }

 private:
  CFuzzReporter m_reporter;
  std::string m_stationAddress;
};

// Little-endian fields from the front of the input; what is missing reads as zero.
class CFuzzInput {
 public:
  CFuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  std::uint8_t U8() { return m_at < m_size ? m_data[m_at++] : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(U16()) | (static_cast<std::uint32_t>(U16()) << 16); }
  // The next count bytes, or as many as are left.
  std::vector<std::uint8_t> Bytes(std::size_t count);
  std::vector<std::uint8_t> Rest() { return Bytes(m_size - m_at); }
  bool Empty() const { return m_at >= m_size; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

// The same little-endian fields, for building seeds.
void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t value);
void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value);
