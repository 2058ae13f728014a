// Bulk signal-activity forwarding: router messages 0x8304 / 0x8306 become a 0x8309 record
// with the named text file behind it, 0x8126 a bare 0x8309 record. Runs on the window
// thread inside CRouterMessageHandler, one message at a time; each call takes its own
// 50000-byte heap block and frees it after the send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/reporter.h"
#include "wire/signal_activity_record.h"
#include "xlate/proxy_services.h"

inline constexpr std::size_t kBulkBlockSize = 50000;
inline constexpr std::size_t kMaxBulkTextSize = kBulkBlockSize - kSignalActivityRecordSize;
// The DAMA record's body begins with this value (on the wire 10 65 BF 01): the u16 0x6510
// followed by the u16 447, the body size.
inline constexpr std::uint32_t kDamaRecordWord = 0x01BF6510;
// fgets-sized pieces: at most 999 characters and the terminator.
inline constexpr int kTextPieceSize = 1000;

// Reads the text file named by windowsPath (mapped under root, so it cannot reach outside it)
// in text mode into dest, at most capacity bytes; returns the bytes stored. Each piece counts
// up to its first zero byte. A path that cannot be mapped or opened reports
// "Failed to open file!!!!!!!!!!!!!!" as an error and gives 0. A longer text is cut to
// capacity and reported as an error; the file is read no further than needed.
std::size_t ReadTextFile(std::string_view windowsPath, const std::string& root, IReporter& reporter,
                         std::uint8_t* dest, std::size_t capacity);

// 0x8304 / 0x8306: message holds byteCount delivered bytes; logText is the type's line.
void ForwardSignalActivity(IRouterSideServices& services, const std::uint8_t* message,
                           std::size_t byteCount, std::uint32_t id, const char* logText);

// 0x8126: the line, then a bare 453-byte record; nothing of the router message is read.
void ForwardDama(IRouterSideServices& services, std::uint32_t id, const char* logText);
