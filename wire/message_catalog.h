// The one table of every message ID this system knows: its name, its layout size where it
// has one, the log text its handler reports and how it is handled, for both directions.
// The two message handlers are driven by it; the tools (router-tap, tavelo-sim) name IDs
// with MessageName. The table is constant: safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "wire/signal_activity_record.h"

#include "wire/message_ids.h"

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

namespace message_catalog_detail {

using H = MessageHandling;
using S = MessageSide;

// Router lines begin "Message Handler Received - "; Tavelo lines end " from TAVELO " with
// one trailing blank, which the training system's log readers expect.
inline constexpr std::array kTable = std::to_array<MessageCatalogEntry>({
    // Passed on from the router to Tavelo as they are.
    {C_MSG_ID_TRAINING_INITIATED, S::kFromRouter, H::kPassOn, "C_MSG_ID_TRAINING_INITIATED", 22,
     "Message Handler Received - C_MSG_ID_TRAINING_INITIATED - %X"},
    {C_MSG_ID_SCENARIO_CONFIGURATION, S::kFromRouter, H::kPassOn, "C_MSG_ID_SCENARIO_CONFIGURATION", 84,
     "Message Handler Received - C_MSG_ID_SCENARIO_CONFIGURATION - %X"},
    {C_MSG_ID_SCENARIO_FAST_FORWARD_STATE_UPDATE, S::kFromRouter, H::kPassOn, "C_MSG_ID_SCENARIO_FAST_FORWARD_STATE_UPDATE", 6,
     "Message Handler Received - C_MSG_ID_SCENARIO_FAST_FORWARD_STATE_UPDATE - %X"},
    {C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE, S::kFromRouter, H::kPassOn, "C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE", 4,
     "Message Handler Received - C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE - %X"},
    {C_MSG_ID_SCENARIO_RUN_STATE_UPDATE, S::kFromRouter, H::kPassOn, "C_MSG_ID_SCENARIO_RUN_STATE_UPDATE", 4,
     "Message Handler Received - C_MSG_ID_SCENARIO_RUN_STATE_UPDATE - %X"},
    {C_MSG_ID_SCENARIO_STOP_STATE_UPDATE, S::kFromRouter, H::kPassOn, "C_MSG_ID_SCENARIO_STOP_STATE_UPDATE", 4,
     "Message Handler Received - C_MSG_ID_SCENARIO_STOP_STATE_UPDATE - %X"},
    {C_MSG_ID_SET_SESSION_TIME_AND_TYPE, S::kFromRouter, H::kPassOn, "C_MSG_ID_SET_SESSION_TIME_AND_TYPE", 16,
     "Message Handler Received - C_MSG_ID_SET_SESSION_TIME_AND_TYPE - %X"},
    {C_MSG_ID_FAULT_ACTIVITY_UPDATE, S::kFromRouter, H::kPassOn, "C_MSG_ID_FAULT_ACTIVITY_UPDATE", 144,
     "Message Handler Received - C_MSG_ID_FAULT_ACTIVITY_UPDATE - %X"},
    {C_MSG_ID_TRAINING_STATE_UPDATE, S::kFromRouter, H::kPassOn, "C_MSG_ID_TRAINING_STATE_UPDATE", 6,
     "Message Handler Received - C_MSG_ID_TRAINING_STATE_UPDATE - %X"},
    // Arrives every second while a session runs, so it is passed on without a line.
    {C_MSG_ID_SESSION_TIME, S::kFromRouter, H::kPassOn, "C_MSG_ID_SESSION_TIME", 24, nullptr},
    {C_MSG_ID_OAT_CREATECHECKPOINT, S::kFromRouter, H::kPassOn, "C_MSG_ID_OAT_CREATECHECKPOINT", 8,
     "Message Handler Received - C_MSG_ID_OAT_CREATECHECKPOINT - %X"},
    {C_MSG_ID_OAT_LOADCHECKPOINT, S::kFromRouter, H::kPassOn, "C_MSG_ID_OAT_LOADCHECKPOINT", 12,
     "Message Handler Received - C_MSG_ID_OAT_LOADCHECKPOINT - %X"},
    // Four messages with four layouts that share one name; the printed ID tells them apart.
    {C_MSG_ID_UHFC3_RADIO_FAULTS_RSP_8115, S::kFromRouter, H::kPassOn, "C_MSG_ID_UHFC3_RADIO_FAULTS_RSP", 10,
     "Message Handler Received - C_MSG_ID_UHFC3_RADIO_FAULTS_RSP(%X)"},
    {C_MSG_ID_UHFC3_RADIO_FAULTS_RSP_8116, S::kFromRouter, H::kPassOn, "C_MSG_ID_UHFC3_RADIO_FAULTS_RSP", 13,
     "Message Handler Received - C_MSG_ID_UHFC3_RADIO_FAULTS_RSP(%X)"},
    {C_MSG_ID_UHFC3_RADIO_FAULTS_RSP_8117, S::kFromRouter, H::kPassOn, "C_MSG_ID_UHFC3_RADIO_FAULTS_RSP", 26,
     "Message Handler Received - C_MSG_ID_UHFC3_RADIO_FAULTS_RSP(%X)"},
    {C_MSG_ID_UHFC3_RADIO_FAULTS_RSP_8118, S::kFromRouter, H::kPassOn, "C_MSG_ID_UHFC3_RADIO_FAULTS_RSP", 65,
     "Message Handler Received - C_MSG_ID_UHFC3_RADIO_FAULTS_RSP(%X)"},
    {C_MSG_ID_PBX_DATA_REQUEST, S::kFromRouter, H::kPassOn, "C_MSG_ID_PBX_DATA_REQUEST", 14,
     "Message Handler Received - C_MSG_ID_PBX_DATA_REQUEST - %X"},
    {C_MSG_ID_NPES_SERVER_REQUEST_MESSAGE, S::kFromRouter, H::kPassOn, "C_MSG_ID_NPES_SERVER_REQUEST_MESSAGE", 24,
     "Message Handler Received - C_MSG_ID_NPES_SERVER_REQUEST_MESSAGE - %X"},
    // Bulk forwarding as 0x8309 records.
    {C_MSG_ID_DAMA_DATA_RX_TO_MAPS, S::kFromRouter, H::kDama, "C_MSG_ID_DAMA_DATA_RX_TO_MAPS", 0,
     "Message Handler Received - C_MSG_ID_DAMA_DATA_RX_TO_MAPS - %X"},
    {C_MSG_ID_SIGNAL_ACTIVITY_TX_MILSTAR, S::kFromRouter, H::kSignalActivity, "C_MSG_ID_SIGNAL_ACTIVITY_TX_MILSTAR", 0,
     "Message Handler Received - C_MSG_ID_SIGNAL_ACTIVITY_TX_MILSTAR - %X"},
    {C_MSG_ID_SIGNAL_ACTIVITY_TX_TSEC, S::kFromRouter, H::kSignalActivity, "C_MSG_ID_SIGNAL_ACTIVITY_TX_TSEC", 0,
     "Message Handler Received - C_MSG_ID_SIGNAL_ACTIVITY_TX_TSEC - %X"},
    {C_MSG_ID_START_SESSION_REQUEST, S::kFromRouter, H::kStartSession, "C_MSG_ID_START_SESSION_REQUEST", 20,
     "Message Handler Received - C_MSG_ID_START_SESSION_REQUEST - %X"},
    {C_MSG_ID_STE_POWER_STATUS, S::kFromRouter, H::kRouterLogOnly, "C_MSG_ID_STE_POWER_STATUS", 0,
     "Message Handler Received - C_MSG_ID_STE_POWER_STATUS(%X)"},
    {C_MSG_ID_STE_CRYPTO_CARD_STATE, S::kFromRouter, H::kRouterLogOnly, "C_MSG_ID_STE_CRYPTO_CARD_STATE", 0,
     "Message Handler Received - C_MSG_ID_STE_CRYPTO_CARD_STATE(%X)"},
    {C_MSG_ID_STE_CALL_EVENT, S::kFromRouter, H::kRouterLogOnly, "C_MSG_ID_STE_CALL_EVENT", 0,
     "Message Handler Received - C_MSG_ID_STE_CALL_EVENT(%X)"},
    {C_MSG_ID_STE_SECURE_REQUEST, S::kFromRouter, H::kRouterLogOnly, "C_MSG_ID_STE_SECURE_REQUEST", 0,
     "Message Handler Received - C_MSG_ID_STE_SECURE_REQUEST(%X)"},
    // Not subscribed, and its name was never settled; handled when it arrives all the same.
    {C_MSG_ID_UNNAMED_8350, S::kFromRouter, H::kRouterLogOnly, nullptr, 0,
     "Message Handler Received - <to be determined> - %X"},

    // Forwarded from Tavelo into the router as they are.
    {C_MSG_ID_TRAINING_INITIATED_RESPONSE, S::kFromTavelo, H::kForward, "C_MSG_ID_TRAINING_INITIATED_RESPONSE", 6,
     "Received C_MSG_ID_TRAINING_INITIATED_RESPONSE (%X) from TAVELO "},
    {C_MSG_ID_STATION_INITIALIZATION_COMPLETE, S::kFromTavelo, H::kForward, "C_MSG_ID_STATION_INITIALIZATION_COMPLETE", 5,
     "Received C_MSG_ID_STATION_INITIALIZATION_COMPLETE (%X) from TAVELO "},
    {C_MSG_ID_MCS_VLF_RX_STATUS_6805, S::kFromTavelo, H::kForward, "C_MSG_ID_MCS_VLF_RX_STATUS", 266,
     "Received C_MSG_ID_MCS_VLF_RX_STATUS (%X) from TAVELO "},
    {C_MSG_ID_MCS_VLF_RX_STATUS_6806, S::kFromTavelo, H::kForward, "C_MSG_ID_MCS_VLF_RX_STATUS", 280,
     "Received C_MSG_ID_MCS_VLF_RX_STATUS (%X) from TAVELO "},
    {C_MSG_ID_MCS_VLF_RX_STATUS_6807, S::kFromTavelo, H::kForward, "C_MSG_ID_MCS_VLF_RX_STATUS", 9583,
     "Received C_MSG_ID_MCS_VLF_RX_STATUS (%X) from TAVELO "},
    {C_MSG_ID_MCS_VLF_RX_STATUS_6841, S::kFromTavelo, H::kForward, "C_MSG_ID_MCS_VLF_RX_STATUS", 508,
     "Received C_MSG_ID_MCS_VLF_RX_STATUS (%X) from TAVELO "},
    {C_MSG_ID_UHFC3_POWER_CONTROL_CMD, S::kFromTavelo, H::kForward, "C_MSG_ID_UHFC3_POWER_CONTROL_CMD", 7,
     "Received C_MSG_ID_UHFC3_POWER_CONTROL_CMD (%X) from TAVELO "},
    {C_MSG_ID_UHFC3_SELF_TEST_CMD, S::kFromTavelo, H::kForward, "C_MSG_ID_UHFC3_SELF_TEST_CMD", 8,
     "Received C_MSG_ID_UHFC3_SELF_TEST_CMD (%X) from TAVELO "},
    {C_MSG_ID_UHFC3_RADIO_SETTINGS_CMD, S::kFromTavelo, H::kForward, "C_MSG_ID_UHFC3_RADIO_SETTINGS_CMD", 16,
     "Received C_MSG_ID_UHFC3_RADIO_SETTINGS_CMD (%X) from TAVELO "},
    {C_MSG_ID_UHFC3_RESET_HPA_CMD, S::kFromTavelo, H::kForward, "C_MSG_ID_UHFC3_RESET_HPA_CMD", 7,
     "Received C_MSG_ID_UHFC3_RESET_HPA_CMD (%X) from TAVELO "},
    {C_MSG_ID_UHFC3_RX_ANTENNA_SELECTION_CMD, S::kFromTavelo, H::kForward, "C_MSG_ID_UHFC3_RX_ANTENNA_SELECTION_CMD", 6,
     "Received C_MSG_ID_UHFC3_RX_ANTENNA_SELECTION_CMD (%X) from TAVELO "},
    {C_MSG_ID_STE_CONFIG_SETTINGS, S::kFromTavelo, H::kForward, "C_MSG_ID_STE_CONFIG_SETTINGS", 28,
     "Received C_MSG_ID_STE_CONFIG_SETTINGS (%X) from TAVELO "},
    {C_MSG_ID_STE_FIRST_ISDN_DIGIT, S::kFromTavelo, H::kForward, "C_MSG_ID_STE_FIRST_ISDN_DIGIT", 12,
     "Received C_MSG_ID_STE_FIRST_ISDN_DIGIT (%X) from TAVELO "},
    {C_MSG_ID_PBX_DATA_RESPONSE, S::kFromTavelo, H::kForwardSoftKeys, "C_MSG_ID_PBX_DATA_RESPONSE", 4014,
     "Received C_MSG_ID_PBX_DATA_RESPONSE (%X) from TAVELO "},
    {C_MSG_ID_NPES_SERVER_RESPONSE_MESSAGE, S::kFromTavelo, H::kForward, "C_MSG_ID_NPES_SERVER_RESPONSE_MESSAGE", 8,
     "Received C_MSG_ID_NPES_SERVER_RESPONSE_MESSAGE (%X) from TAVELO "},
    {C_MSG_ID_TAVELO_RESPONSE_MESSAGE, S::kFromTavelo, H::kTaveloResponse, "C_MSG_ID_TAVELO_RESPONSE_MESSAGE", 8,
     "Received C_MSG_ID_TAVELO_RESPONSE_MESSAGE (%X) from TAVELO "},
    {C_MSG_ID_MAPS_TX_DATA, S::kFromTavelo, H::kMapsData, "C_MSG_ID_MAPS_TX_DATA", 453,
     "Received C_MSG_ID_MAPS_TX_DATA (%X) from TAVELO "},
    {C_MSG_ID_STE_ISDN_DIGIT_COMPLETE, S::kFromTavelo, H::kPeerLogOnly, "C_MSG_ID_STE_ISDN_DIGIT_COMPLETE", 0,
     "Received C_MSG_ID_STE_ISDN_DIGIT_COMPLETE (%X) from TAVELO "},
    {C_MSG_ID_STE_SECURE_MODE, S::kFromTavelo, H::kPeerLogOnly, "C_MSG_ID_STE_SECURE_MODE", 0,
     "Received C_MSG_ID_STE_SECURE_MODE (%X) from TAVELO "},
    {C_MSG_ID_PBX_DATA_INSERT, S::kFromTavelo, H::kPeerLogOnly, "C_MSG_ID_PBX_DATA_INSERT", 0,
     "Received C_MSG_ID_PBX_DATA_INSERT (%X) from TAVELO "},
    {C_MSG_ID_PBX_DATA_UPDATE, S::kFromTavelo, H::kPeerLogOnly, "C_MSG_ID_PBX_DATA_UPDATE", 0,
     "Received C_MSG_ID_PBX_DATA_UPDATE (%X) from TAVELO "},
    {C_MSG_ID_PBX_DATA_DELETE, S::kFromTavelo, H::kPeerLogOnly, "C_MSG_ID_PBX_DATA_DELETE", 0,
     "Received C_MSG_ID_PBX_DATA_DELETE (%X) from TAVELO "},
    {C_MSG_ID_PBX_DATA_UNAVAILABLE, S::kFromTavelo, H::kPeerLogOnly, "C_MSG_ID_PBX_DATA_UNAVAILABLE", 0,
     "Received C_MSG_ID_PBX_DATA_UNAVAILABLE (%X) from TAVELO "},

    // Built here: named for the tools that watch either side.
    {C_MSG_ID_STATUS_MESSAGE, S::kBuilt, H::kBuilt, "C_MSG_ID_STATUS_MESSAGE", 8, nullptr},
    {C_MSG_ID_TAVELO_REQUEST_MESSAGE, S::kBuilt, H::kBuilt, "C_MSG_ID_TAVELO_REQUEST_MESSAGE", 20, nullptr},
    {C_MSG_ID_EAM_FILE_MIL, S::kBuilt, H::kBuilt, "C_MSG_ID_EAM_FILE_MIL", 451, nullptr},
    {C_MSG_ID_EAM_FILE_TSEC, S::kBuilt, H::kBuilt, "C_MSG_ID_EAM_FILE_TSEC", 451, nullptr},
    // The signal-activity record towards Tavelo; its text follows the 453 bytes.
    {C_MSG_ID_SIGNAL_ACTIVITY_RECORD, S::kBuilt, H::kBuilt, nullptr, 453, nullptr},
    {C_MSG_ID_PROCESSSTARTUPCOMPLETE, S::kBuilt, H::kBuilt, "PROCESSSTARTUPCOMPLETE", 8, nullptr},
});

constexpr bool IsCopied(MessageHandling handling) {
  return handling == H::kPassOn || handling == H::kForward || handling == H::kForwardSoftKeys;
}

constexpr bool CatalogIsSound() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    const MessageCatalogEntry& e = kTable[i];
    if (IsCopied(e.handling) && e.layoutSize < 4) return false;
    if (e.handling == H::kPassOn && e.layoutSize > kMaxPassOnLayoutSize) return false;
    if (e.side == S::kFromTavelo && IsCopied(e.handling) && e.layoutSize > kMaxForwardLayoutSize)
      return false;
    for (std::size_t j = i + 1; j < kTable.size(); ++j) {
      // One ID has one meaning: a handler must never find two rows for it.
      if (kTable[j].id == e.id) return false;
    }
  }
  return true;
}

}  // namespace message_catalog_detail

inline constexpr const auto& kMessageCatalog = message_catalog_detail::kTable;
static_assert(message_catalog_detail::CatalogIsSound(), "layouts must fit the handlers' blocks and IDs be unique");

constexpr std::span<const MessageCatalogEntry> MessageCatalog() { return kMessageCatalog; }

// The entry of id for one side, or null when that side does not know it. id is the 32-bit
// value a handler is given; anything above 0xFFFF is unknown.
constexpr const MessageCatalogEntry* FindMessage(MessageSide side, std::uint32_t id) {
  for (const MessageCatalogEntry& entry : kMessageCatalog) {
    if (entry.side == side && entry.id == id) return &entry;
  }
  return nullptr;
}

// Whether one side knows id. Compares values only, so that it also folds at compile time
// in the sanitizer builds, which do not fold pointer comparisons.
constexpr bool IsKnownMessage(MessageSide side, std::uint32_t id) {
  for (const MessageCatalogEntry& entry : kMessageCatalog) {
    if (entry.side == side && entry.id == id) return true;
  }
  return false;
}

// The layout size of a known id of one side; 0 for an unknown one.
constexpr std::uint16_t LayoutSizeOf(MessageSide side, std::uint32_t id) {
  for (const MessageCatalogEntry& entry : kMessageCatalog) {
    if (entry.side == side && entry.id == id) return entry.layoutSize;
  }
  return 0;
}

// The name of id, whichever side it belongs to, for tools and logs.
constexpr std::optional<std::string_view> MessageName(std::uint16_t id) {
  for (const MessageCatalogEntry& entry : kMessageCatalog) {
    if (entry.id == id && entry.name != nullptr) return std::string_view(entry.name);
  }
  return std::nullopt;
}

// The most of a router message that any router-side handling reads: the largest layout a
// handler copies, or the signal-activity record at the head of 0x8304 and 0x8306. Bytes
// beyond it are never looked at, so a delivery need keep no more of a message than this.
inline constexpr std::size_t kMostRouterBytesRead = kSignalActivityRecordSize;

constexpr bool RouterReadsFitTheKeptBytes() {
  for (const MessageCatalogEntry& entry : kMessageCatalog) {
    if (entry.side == MessageSide::kFromRouter && entry.layoutSize > kMostRouterBytesRead) return false;
  }
  return kMaxPassOnLayoutSize <= kMostRouterBytesRead;
}
static_assert(RouterReadsFitTheKeptBytes(), "a router delivery keeps every byte a router-side handler reads");
