// Whether the program can reach a window system, asked before Qt is: Qt's X platform aborts
// the program when the display that DISPLAY names does not answer, so such a display counts
// as none, and the program runs offscreen as it does without a display. The probe is one
// connection attempt to the display's socket, bounded in time, with no X protocol and no
// library: a display whose socket accepts a connection answers.
//
// Called from main() before QApplication and before any thread exists; every function is
// also safe on any thread (the probes share nothing).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where X's client library connects for a display name.
struct XDisplaySocket {
  enum class Kind { kUnix, kTcp };
  Kind kind = Kind::kUnix;
  // kUnix: the socket's path; the abstract socket of the same name is tried first, as the
  // client library does (it is all that a service with a private /tmp still sees).
  std::string path;
  // kTcp: the host (without an IPv6 address's brackets), 6000 + the display number, and the
  // address family that the name's protocol asks for (AF_UNSPEC for none or "tcp").
  std::string host;
  std::uint16_t port = 0;
  int family = 0;
};

// The X server's local sockets; a test gives a folder of its own.
inline constexpr std::string_view kXSocketFolder = "/tmp/.X11-unix";

// The socket of a display name "[protocol/][host]:display[.screen]" (an empty host or "unix"
// is the local socket <socketFolder>/X<display>; a name that starts with '/' is a socket's
// path); nullopt when X's client library would not read the name either.
std::optional<XDisplaySocket> XDisplaySocketOf(std::string_view name, std::string_view socketFolder = kXSocketFolder);

// nullopt when something accepts a connection at the socket within timeout; else why not,
// in a few words that name the socket ("nothing accepts a connection at /tmp/.X11-unix/X99").
std::optional<std::string> XDisplayProbeFailure(const XDisplaySocket& socket, std::chrono::milliseconds timeout);

// The longest the start waits for a display to answer: a display on this station answers
// within microseconds and one across the station's network within milliseconds.
inline constexpr std::chrono::milliseconds kDisplayProbeTimeout{1000};

// Why the program must run offscreen, from the values of DISPLAY, WAYLAND_DISPLAY and
// QT_QPA_PLATFORM (nullptr or "" for unset), as the words of its one notice; nullopt when Qt
// may choose (QT_QPA_PLATFORM set, a Wayland display named, or an X display that answers).
std::optional<std::string> OffscreenReason(const char* display, const char* waylandDisplay, const char* qpaPlatform,
                                           std::string_view socketFolder = kXSocketFolder);
