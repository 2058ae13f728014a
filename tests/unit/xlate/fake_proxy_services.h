// Recording fakes of the controller's services for the message handlers, and a temporary
// root folder for the files they read and write. Single-threaded, like the handlers'
// callers in these tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "xlate/proxy_services.h"

using Bytes = std::vector<std::uint8_t>;

// One thing a handler did, in the order it did it.
struct ServiceEvent {
  // Keep this order in step with kKinds in operator<<, which is indexed by these values; a new
  // kind needs a name there too.
  enum class Kind { kReport, kSendToPeer, kStartSession, kSubmitToRouter, kEnableSessionTime };
  Kind kind;
  std::string text;     // kReport
  int isStatus = -1;    // kReport
  Bytes bytes;          // the bytes handed over (kSendToPeer, kSubmitToRouter, kStartSession)
  // The size as the handler passed it, kept apart from bytes.size() so that a zero or negative
  // size stays visible when no bytes are copied.
  std::int32_t size = 0;

  // Compares all fields, including those a kind does not use, so expected and recorded events must
  // leave these at the same values: isStatus at -1 outside reports, size at 0 where the call has
  // no size.
  bool operator==(const ServiceEvent&) const = default;
};

inline ServiceEvent Line(std::string text, int isStatus) {
  return {ServiceEvent::Kind::kReport, std::move(text), isStatus, {}, 0};
}
inline ServiceEvent Status(std::string text) { return Line(std::move(text), 1); }
inline ServiceEvent Error(std::string text) { return Line(std::move(text), 0); }
inline ServiceEvent Sent(Bytes bytes) {
  const auto size = static_cast<std::int32_t>(bytes.size());
  return {ServiceEvent::Kind::kSendToPeer, {}, -1, std::move(bytes), size};
}
inline ServiceEvent Submitted(Bytes bytes) {
  const auto size = static_cast<std::int32_t>(bytes.size());
  return {ServiceEvent::Kind::kSubmitToRouter, {}, -1, std::move(bytes), size};
}
// The size is always 20 because StartSessionOnce is given no size and the fake copies a fixed 20
// bytes; request must have that many to match.
inline ServiceEvent SessionStarted(Bytes request) {
  return {ServiceEvent::Kind::kStartSession, {}, -1, std::move(request), 20};
}
inline ServiceEvent SessionTimeEnabled() {
  return {ServiceEvent::Kind::kEnableSessionTime, {}, -1, {}, 0};
}

inline std::ostream& operator<<(std::ostream& out, const ServiceEvent& e) {
  static const char* const kKinds[] = {"Report", "SendToPeer", "StartSession", "SubmitToRouter",
                                       "EnableSessionTime"};
  out << kKinds[static_cast<int>(e.kind)];
  if (e.kind == ServiceEvent::Kind::kReport) return out << "(" << e.isStatus << ", \"" << e.text << "\")";
  out << "(size " << e.size << ", " << e.bytes.size() << " bytes:";
  // int() prints the byte as a number instead of a character, and std::dec keeps later numbers on
  // the same stream from coming out in hex. After 24 bytes the dump stops and ends in dots.
  for (std::size_t i = 0; i < e.bytes.size() && i < 24; ++i) out << ' ' << std::hex << int(e.bytes[i]) << std::dec;
  return out << (e.bytes.size() > 24 ? " ...)" : ")");
}

class CFakeRouterSide final : public IRouterSideServices {
 public:
  void Report(const char* text, int isStatus) override { events.push_back(Line(text, isStatus)); }
  bool SendToPeer(const std::uint8_t* block, std::int32_t size) override {
    Bytes bytes;
    // block is read only for a positive size, so a call with size 0 may pass a null pointer and is
    // recorded with empty bytes.
    if (size > 0) bytes.assign(block, block + size);
    events.push_back({ServiceEvent::Kind::kSendToPeer, {}, -1, std::move(bytes), size});
    return true;
  }
  // Reads 20 bytes unconditionally, so the handler must pass a buffer that long even when fewer
  // bytes arrived.
  void StartSessionOnce(const std::uint8_t* message) override {
    // The session start reads the whole 20-byte request.
    events.push_back(SessionStarted(Bytes(message, message + 20)));
  }
  std::uint32_t ProcessId() const override { return processId; }
  const std::string& Root() const override { return root; }

  std::uint32_t processId = 42;
  std::string root = "/nonexistent-root";
  std::vector<ServiceEvent> events;
};

class CFakePeerSide final : public IPeerSideServices {
 public:
  void Report(const char* text, int isStatus) override { events.push_back(Line(text, isStatus)); }
  bool HasRouter() const override { return hasRouter; }
  // Does not look at hasRouter: a submit without a router is still recorded and shows up as an
  // unexpected event. The event is added before submitResult is returned, so a failing submit is
  // recorded too.
  HRESULT SubmitToRouter(const std::uint8_t* message, std::int32_t length) override {
    Bytes bytes;
    if (length > 0) bytes.assign(message, message + length);
    events.push_back({ServiceEvent::Kind::kSubmitToRouter, {}, -1, std::move(bytes), length});
    return submitResult;
  }
  void EnableSessionTime() override { events.push_back(SessionTimeEnabled()); }
  std::string StationAddress() const override { return stationAddress; }
  std::int32_t EamFileNumber() const override { return eamFileNumber; }
  const std::string& Root() const override { return root; }

  bool hasRouter = true;
  HRESULT submitResult = S_OK;
  std::string stationAddress = "127.0.0.1";
  std::int32_t eamFileNumber = 0;
  std::string root = "/nonexistent-root";
  std::vector<ServiceEvent> events;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class CTempFolder {
 public:
  CTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "xlate-test-XXXXXX").string();
    // mkdtemp overwrites the six X's in place and creates the folder, so pattern holds the real
    // name only after this call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
  }
  ~CTempFolder() {
    std::error_code ignored;
    // The error_code overload reports a failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(m_path, ignored);
  }
  // A copy would remove the same folder, possibly while the other object still uses it.
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

inline void WriteRawFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string ReadRawFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A message of size bytes (heap, exactly that size, so a read beyond it is caught by the
// address sanitizer) with its header and a recognisable body.
inline Bytes MakeMessage(std::uint16_t id, std::uint16_t length, std::size_t size) {
  Bytes message(size);
  // Byte 4 is 0x2D, byte 5 is 0x34, and so on modulo 256; neighbours differ, so a shifted copy
  // does not compare equal.
  for (std::size_t i = 4; i < size; ++i) message[i] = static_cast<std::uint8_t>(0x11 + 7 * i);
  // Low byte first: id 0x6126 becomes 26 61. length is written as given and need not agree with
  // size, which lets a test claim more or fewer bytes than there are.
  const std::uint8_t header[4] = {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                                  static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
  for (std::size_t i = 0; i < 4 && i < size; ++i) message[i] = header[i];
  return message;
}
