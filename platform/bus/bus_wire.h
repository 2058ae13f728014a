// The bus conventions that the training system's members share: subjects, header names and
// the text forms of their values. Tools and tests build and check messages with these, so a
// change here is a change of the system's interface. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Router messages: corvale.router.XXXX, XXXX the message ID in four upper-case hex digits.
inline constexpr std::string_view kRouterSubjectPrefix = "corvale.router.";
inline constexpr const char* kRouterWildcardSubject = "corvale.router.*";
inline constexpr const char* kSenderHeader = "Corvale-Sender";  // decimal process ID
inline constexpr const char* kCallHeader = "Corvale-Call";      // kCallSubmit or kCallAnnounce
inline constexpr const char* kCallSubmit = "submit";
inline constexpr const char* kCallAnnounce = "announce";

// Error Monitor.
inline constexpr const char* kAddMemberSubject = "corvale.errormonitor.addmember";
inline constexpr const char* kRemoveMemberSubject = "corvale.errormonitor.removemember";
inline constexpr const char* kReportTextSubject = "corvale.errormonitor.text";
inline constexpr const char* kReportErrorSubject = "corvale.errormonitor.error";
inline constexpr const char* kErrorMonitorWildcardSubject = "corvale.errormonitor.*";
inline constexpr const char* kMemberIdHeader = "Corvale-Member-Id";  // decimal, signed
inline constexpr const char* kMemberHeader = "Corvale-Member";       // the member name, UTF-8

// An addmember request that has no answer within this time fails.
inline constexpr int kAddMemberTimeoutMs = 1000;

// "corvale.router.6123".
std::string RouterSubject(std::uint16_t id);

// The same subject written into a buffer of the caller's, with its NUL: a publish at relay
// rates needs no allocation for it (the std::string above is longer than its inline room).
inline constexpr std::size_t kRouterSubjectBufferSize = kRouterSubjectPrefix.size() + 4 + 1;
const char* FormatRouterSubject(std::uint16_t id, char (&buffer)[kRouterSubjectBufferSize]);

// The ID of a router subject; nullopt for any other subject (also lower-case digits, or a
// number of digits other than four, since no member publishes those).
std::optional<std::uint16_t> RouterIdFromSubject(std::string_view subject);

// A decimal u32 with nothing else around it ("42"); nullopt for "", "4x", " 4", "-1" or a
// value above 4294967295. The router counts a sender it cannot read as 0.
std::optional<std::uint32_t> ParseDecimalU32(std::string_view text);

// The same for the signed member ID ("-7" allowed).
std::optional<std::int32_t> ParseDecimalI32(std::string_view text);

// True when the text can stand as a header value: no control byte (CR and LF above all, which
// would end the header early and let a name forge further headers).
bool IsSafeHeaderValue(std::string_view text);
