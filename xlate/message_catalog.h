// The one table of every message ID this system knows: its name, its layout size where it
// has one, the log text its handler reports and how it is handled, for both directions.
// The two message handlers are driven by it; the tools (router-tap, tavelo-sim) name IDs
// with MessageName. The table is constant: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Where a message comes from, and so which handler looks it up.
enum class MessageSide : std::uint8_t {
  kFromRouter,  // delivered by the Message Router, handled by CRouterMessageHandler
  kFromTavelo,  // received from Tavelo, handled by CPeerMessageHandler
  kBuilt,       // built by this program itself (only named here, never looked up by a handler)
};

enum class MessageHandling : std::uint8_t {
  // Router side.
  kPassOn,          // copied to Tavelo as it is (layoutSize bytes); logText may be null (no line)
  kSignalActivity,  // 0x8304 / 0x8306: record 0x8309 plus the named file's text
  kDama,            // 0x8126: a bare 0x8309 record
  kStartSession,    // 0x9101: the session start, then the line
  kRouterLogOnly,   // only the line
  // Tavelo side.
  kForward,          // copied into the Message Router as it is (layoutSize bytes)
  kForwardSoftKeys,  // 0x8203: forwarded, then its soft keys parsed
  kTaveloResponse,   // 0x9104: status message to the router, session time on
  kMapsData,         // 0x8308: EAM message file
  kPeerLogOnly,      // only the line
  // Built by this program.
  kBuilt,
};

struct MessageCatalogEntry {
  std::uint16_t id;
  MessageSide side;
  MessageHandling handling;
  const char* name;         // C_MSG_ID_...; null where the system gives the ID no name
  std::uint16_t layoutSize; // header included; 0 where the handler copies no fixed layout
  const char* logText;      // printf format with one %X for the ID; null: no line
};

// The largest layouts that the handlers keep in their local blocks.
inline constexpr std::size_t kMaxPassOnLayoutSize = 144;   // 0x6205
inline constexpr std::size_t kMaxForwardLayoutSize = 9583;  // 0x6807

std::span<const MessageCatalogEntry> MessageCatalog();

// The entry of id for one side, or null when that side does not know it. id is the 32-bit
// value a handler is given; anything above 0xFFFF is unknown.
const MessageCatalogEntry* FindMessage(MessageSide side, std::uint32_t id);

// The name of id, whichever side it belongs to, for tools and logs.
std::optional<std::string_view> MessageName(std::uint16_t id);
