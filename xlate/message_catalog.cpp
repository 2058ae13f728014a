/*
 * Holds the fixed table of message IDs with their direction, handling, name, layout size and log
 * format, and answers lookups in it by linear scan. The table is constant data checked while
 * compiling, so a row that breaks the size or uniqueness rules stops the build instead of failing
 * at run time. Lookups share no mutable state and need no set-up call, and what they return points
 * into the table or its string literals, so it stays valid for the life of the program. A format
 * takes the ID as its single %X argument, which is the shape that ReportIdLine formats by hand.
 */
#include "xlate/message_catalog.h"

#include <array>

namespace {

using H = MessageHandling;
using S = MessageSide;

// Router lines begin "Message Handler Received - "; Tavelo lines end " from TAVELO " with
// one trailing blank, which the training system's log readers expect.
constexpr std::array kCatalog = std::to_array<MessageCatalogEntry>({
    // Passed on from the router to Tavelo as they are.
    {0x6100, S::kFromRouter, H::kPassOn, "C_MSG_ID_TRAINING_INITIATED", 22,
     "Message Handler Received - C_MSG_ID_TRAINING_INITIATED - %X"},
    {0x6102, S::kFromRouter, H::kPassOn, "C_MSG_ID_SCENARIO_CONFIGURATION", 84,
     "Message Handler Received - C_MSG_ID_SCENARIO_CONFIGURATION - %X"},
    {0x6121, S::kFromRouter, H::kPassOn, "C_MSG_ID_SCENARIO_FAST_FORWARD_STATE_UPDATE", 6,
     "Message Handler Received - C_MSG_ID_SCENARIO_FAST_FORWARD_STATE_UPDATE - %X"},
    {0x6122, S::kFromRouter, H::kPassOn, "C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE", 4,
     "Message Handler Received - C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE - %X"},
    {0x6123, S::kFromRouter, H::kPassOn, "C_MSG_ID_SCENARIO_RUN_STATE_UPDATE", 4,
     "Message Handler Received - C_MSG_ID_SCENARIO_RUN_STATE_UPDATE - %X"},
    {0x6125, S::kFromRouter, H::kPassOn, "C_MSG_ID_SCENARIO_STOP_STATE_UPDATE", 4,
     "Message Handler Received - C_MSG_ID_SCENARIO_STOP_STATE_UPDATE - %X"},
    {0x6126, S::kFromRouter, H::kPassOn, "C_MSG_ID_SET_SESSION_TIME_AND_TYPE", 16,
     "Message Handler Received - C_MSG_ID_SET_SESSION_TIME_AND_TYPE - %X"},
    {0x6205, S::kFromRouter, H::kPassOn, "C_MSG_ID_FAULT_ACTIVITY_UPDATE", 144,
     "Message Handler Received - C_MSG_ID_FAULT_ACTIVITY_UPDATE - %X"},
    {0x6300, S::kFromRouter, H::kPassOn, "C_MSG_ID_TRAINING_STATE_UPDATE", 6,
     "Message Handler Received - C_MSG_ID_TRAINING_STATE_UPDATE - %X"},
    // Arrives every second while a session runs, so it is passed on without a line.
    {0x6301, S::kFromRouter, H::kPassOn, "C_MSG_ID_SESSION_TIME", 24, nullptr},
    {0x6312, S::kFromRouter, H::kPassOn, "C_MSG_ID_OAT_CREATECHECKPOINT", 8,
     "Message Handler Received - C_MSG_ID_OAT_CREATECHECKPOINT - %X"},
    {0x6314, S::kFromRouter, H::kPassOn, "C_MSG_ID_OAT_LOADCHECKPOINT", 12,
     "Message Handler Received - C_MSG_ID_OAT_LOADCHECKPOINT - %X"},
    // Four messages with four layouts that share one name; the printed ID tells them apart.
    {0x8115, S::kFromRouter, H::kPassOn, "C_MSG_ID_UHFC3_RADIO_FAULTS_RSP", 10,
     "Message Handler Received - C_MSG_ID_UHFC3_RADIO_FAULTS_RSP(%X)"},
    {0x8116, S::kFromRouter, H::kPassOn, "C_MSG_ID_UHFC3_RADIO_FAULTS_RSP", 13,
     "Message Handler Received - C_MSG_ID_UHFC3_RADIO_FAULTS_RSP(%X)"},
    {0x8117, S::kFromRouter, H::kPassOn, "C_MSG_ID_UHFC3_RADIO_FAULTS_RSP", 26,
     "Message Handler Received - C_MSG_ID_UHFC3_RADIO_FAULTS_RSP(%X)"},
    {0x8118, S::kFromRouter, H::kPassOn, "C_MSG_ID_UHFC3_RADIO_FAULTS_RSP", 65,
     "Message Handler Received - C_MSG_ID_UHFC3_RADIO_FAULTS_RSP(%X)"},
    {0x8202, S::kFromRouter, H::kPassOn, "C_MSG_ID_PBX_DATA_REQUEST", 14,
     "Message Handler Received - C_MSG_ID_PBX_DATA_REQUEST - %X"},
    {0x9105, S::kFromRouter, H::kPassOn, "C_MSG_ID_NPES_SERVER_REQUEST_MESSAGE", 24,
     "Message Handler Received - C_MSG_ID_NPES_SERVER_REQUEST_MESSAGE - %X"},
    // Bulk forwarding as 0x8309 records.
    {0x8126, S::kFromRouter, H::kDama, "C_MSG_ID_DAMA_DATA_RX_TO_MAPS", 0,
     "Message Handler Received - C_MSG_ID_DAMA_DATA_RX_TO_MAPS - %X"},
    {0x8304, S::kFromRouter, H::kSignalActivity, "C_MSG_ID_SIGNAL_ACTIVITY_TX_MILSTAR", 0,
     "Message Handler Received - C_MSG_ID_SIGNAL_ACTIVITY_TX_MILSTAR - %X"},
    {0x8306, S::kFromRouter, H::kSignalActivity, "C_MSG_ID_SIGNAL_ACTIVITY_TX_TSEC", 0,
     "Message Handler Received - C_MSG_ID_SIGNAL_ACTIVITY_TX_TSEC - %X"},
    {0x9101, S::kFromRouter, H::kStartSession, "C_MSG_ID_START_SESSION_REQUEST", 20,
     "Message Handler Received - C_MSG_ID_START_SESSION_REQUEST - %X"},
    {0x8154, S::kFromRouter, H::kRouterLogOnly, "C_MSG_ID_STE_POWER_STATUS", 0,
     "Message Handler Received - C_MSG_ID_STE_POWER_STATUS(%X)"},
    {0x8155, S::kFromRouter, H::kRouterLogOnly, "C_MSG_ID_STE_CRYPTO_CARD_STATE", 0,
     "Message Handler Received - C_MSG_ID_STE_CRYPTO_CARD_STATE(%X)"},
    {0x8156, S::kFromRouter, H::kRouterLogOnly, "C_MSG_ID_STE_CALL_EVENT", 0,
     "Message Handler Received - C_MSG_ID_STE_CALL_EVENT(%X)"},
    {0x8157, S::kFromRouter, H::kRouterLogOnly, "C_MSG_ID_STE_SECURE_REQUEST", 0,
     "Message Handler Received - C_MSG_ID_STE_SECURE_REQUEST(%X)"},
    // Not subscribed, and its name was never settled; handled when it arrives all the same.
    {0x8350, S::kFromRouter, H::kRouterLogOnly, nullptr, 0,
     "Message Handler Received - <to be determined> - %X"},

    // Forwarded from Tavelo into the router as they are.
    {0x6101, S::kFromTavelo, H::kForward, "C_MSG_ID_TRAINING_INITIATED_RESPONSE", 6,
     "Received C_MSG_ID_TRAINING_INITIATED_RESPONSE (%X) from TAVELO "},
    {0x6106, S::kFromTavelo, H::kForward, "C_MSG_ID_STATION_INITIALIZATION_COMPLETE", 5,
     "Received C_MSG_ID_STATION_INITIALIZATION_COMPLETE (%X) from TAVELO "},
    {0x6805, S::kFromTavelo, H::kForward, "C_MSG_ID_MCS_VLF_RX_STATUS", 266,
     "Received C_MSG_ID_MCS_VLF_RX_STATUS (%X) from TAVELO "},
    {0x6806, S::kFromTavelo, H::kForward, "C_MSG_ID_MCS_VLF_RX_STATUS", 280,
     "Received C_MSG_ID_MCS_VLF_RX_STATUS (%X) from TAVELO "},
    {0x6807, S::kFromTavelo, H::kForward, "C_MSG_ID_MCS_VLF_RX_STATUS", 9583,
     "Received C_MSG_ID_MCS_VLF_RX_STATUS (%X) from TAVELO "},
    {0x6841, S::kFromTavelo, H::kForward, "C_MSG_ID_MCS_VLF_RX_STATUS", 508,
     "Received C_MSG_ID_MCS_VLF_RX_STATUS (%X) from TAVELO "},
    {0x8110, S::kFromTavelo, H::kForward, "C_MSG_ID_UHFC3_POWER_CONTROL_CMD", 7,
     "Received C_MSG_ID_UHFC3_POWER_CONTROL_CMD (%X) from TAVELO "},
    {0x8111, S::kFromTavelo, H::kForward, "C_MSG_ID_UHFC3_SELF_TEST_CMD", 8,
     "Received C_MSG_ID_UHFC3_SELF_TEST_CMD (%X) from TAVELO "},
    {0x8112, S::kFromTavelo, H::kForward, "C_MSG_ID_UHFC3_RADIO_SETTINGS_CMD", 16,
     "Received C_MSG_ID_UHFC3_RADIO_SETTINGS_CMD (%X) from TAVELO "},
    {0x8113, S::kFromTavelo, H::kForward, "C_MSG_ID_UHFC3_RESET_HPA_CMD", 7,
     "Received C_MSG_ID_UHFC3_RESET_HPA_CMD (%X) from TAVELO "},
    {0x8114, S::kFromTavelo, H::kForward, "C_MSG_ID_UHFC3_RX_ANTENNA_SELECTION_CMD", 6,
     "Received C_MSG_ID_UHFC3_RX_ANTENNA_SELECTION_CMD (%X) from TAVELO "},
    {0x8150, S::kFromTavelo, H::kForward, "C_MSG_ID_STE_CONFIG_SETTINGS", 28,
     "Received C_MSG_ID_STE_CONFIG_SETTINGS (%X) from TAVELO "},
    {0x8151, S::kFromTavelo, H::kForward, "C_MSG_ID_STE_FIRST_ISDN_DIGIT", 12,
     "Received C_MSG_ID_STE_FIRST_ISDN_DIGIT (%X) from TAVELO "},
    {0x8203, S::kFromTavelo, H::kForwardSoftKeys, "C_MSG_ID_PBX_DATA_RESPONSE", 4014,
     "Received C_MSG_ID_PBX_DATA_RESPONSE (%X) from TAVELO "},
    {0x9106, S::kFromTavelo, H::kForward, "C_MSG_ID_NPES_SERVER_RESPONSE_MESSAGE", 8,
     "Received C_MSG_ID_NPES_SERVER_RESPONSE_MESSAGE (%X) from TAVELO "},
    {0x9104, S::kFromTavelo, H::kTaveloResponse, "C_MSG_ID_TAVELO_RESPONSE_MESSAGE", 8,
     "Received C_MSG_ID_TAVELO_RESPONSE_MESSAGE (%X) from TAVELO "},
    {0x8308, S::kFromTavelo, H::kMapsData, "C_MSG_ID_MAPS_TX_DATA", 453,
     "Received C_MSG_ID_MAPS_TX_DATA (%X) from TAVELO "},
    {0x8152, S::kFromTavelo, H::kPeerLogOnly, "C_MSG_ID_STE_ISDN_DIGIT_COMPLETE", 0,
     "Received C_MSG_ID_STE_ISDN_DIGIT_COMPLETE (%X) from TAVELO "},
    {0x8153, S::kFromTavelo, H::kPeerLogOnly, "C_MSG_ID_STE_SECURE_MODE", 0,
     "Received C_MSG_ID_STE_SECURE_MODE (%X) from TAVELO "},
    {0x8204, S::kFromTavelo, H::kPeerLogOnly, "C_MSG_ID_PBX_DATA_INSERT", 0,
     "Received C_MSG_ID_PBX_DATA_INSERT (%X) from TAVELO "},
    {0x8205, S::kFromTavelo, H::kPeerLogOnly, "C_MSG_ID_PBX_DATA_UPDATE", 0,
     "Received C_MSG_ID_PBX_DATA_UPDATE (%X) from TAVELO "},
    {0x8206, S::kFromTavelo, H::kPeerLogOnly, "C_MSG_ID_PBX_DATA_DELETE", 0,
     "Received C_MSG_ID_PBX_DATA_DELETE (%X) from TAVELO "},
    {0x8207, S::kFromTavelo, H::kPeerLogOnly, "C_MSG_ID_PBX_DATA_UNAVAILABLE", 0,
     "Received C_MSG_ID_PBX_DATA_UNAVAILABLE (%X) from TAVELO "},

    // Built here: named for the tools that watch either side.
    {0x9102, S::kBuilt, H::kBuilt, "C_MSG_ID_STATUS_MESSAGE", 8, nullptr},
    {0x9103, S::kBuilt, H::kBuilt, "C_MSG_ID_TAVELO_REQUEST_MESSAGE", 20, nullptr},
    {0x8305, S::kBuilt, H::kBuilt, "C_MSG_ID_EAM_FILE_MIL", 451, nullptr},
    {0x8307, S::kBuilt, H::kBuilt, "C_MSG_ID_EAM_FILE_TSEC", 451, nullptr},
    // The signal-activity record towards Tavelo; its text follows the 453 bytes.
    {0x8309, S::kBuilt, H::kBuilt, nullptr, 453, nullptr},
    {0x610A, S::kBuilt, H::kBuilt, "PROCESSSTARTUPCOMPLETE", 8, nullptr},
});

// Picks the handlings whose layoutSize has to be a real message size. The others may carry 0, as
// the log-only rows do. A new handling that copies by layoutSize must be added here, or its rows
// pass CatalogIsSound without the header check.
constexpr bool IsCopied(MessageHandling handling) {
  return handling == H::kPassOn || handling == H::kForward || handling == H::kForwardSoftKeys;
}

// Runs in the compiler through the static_assert below, so comparing every pair of rows costs
// nothing at run time. It returns at the first broken rule, and a new rule for rows belongs in
// this loop.
constexpr bool CatalogIsSound() {
  for (std::size_t i = 0; i < kCatalog.size(); ++i) {
    const MessageCatalogEntry& e = kCatalog[i];
    // 4 is the size of the message header, so a layout of exactly 4, such as 0x6122, is a header
    // without a body and passes. Turning a log-only row such as 0x8154 into kPassOn while leaving
    // its size at 0 stops the build here.
    if (IsCopied(e.handling) && e.layoutSize < 4) return false;
    // The largest kPassOn layout in the table is 144 bytes, for 0x6205, so the limit cannot drop
    // below that without this check failing. A larger message needs the limit raised along with
    // its row.
    if (e.handling == H::kPassOn && e.layoutSize > kMaxPassOnLayoutSize) return false;
    // Tavelo's copied messages have a limit of their own because they run much larger: 0x6807
    // takes 9583 bytes, against 4014 for the next largest, 0x8203. kForwardSoftKeys rows are held
    // to the same limit as kForward rows.
    if (e.side == S::kFromTavelo && IsCopied(e.handling) && e.layoutSize > kMaxForwardLayoutSize)
      return false;
    // Starting at i + 1 compares each pair once and never a row with itself. The side is left out
    // of the comparison on purpose of the rule: the same ID on two sides is refused too, which
    // MessageName depends on, since it searches by ID alone.
    for (std::size_t j = i + 1; j < kCatalog.size(); ++j) {
      // One ID has one meaning: a handler must never find two rows for it.
      if (kCatalog[j].id == e.id) return false;
    }
  }
  return true;
}
// The message does not say which row failed, so after an edit look first at the size and ID of the
// rows just changed.
static_assert(CatalogIsSound(), "layouts must fit the handlers' blocks and IDs be unique");

}  // namespace

// The span owns nothing and covers the rows in table order. They are grouped by direction and
// handling, not sorted by ID (0x9101 stands before 0x8154), so a binary search over them would
// miss entries.
std::span<const MessageCatalogEntry> MessageCatalog() { return kCatalog; }

// The side is part of the key, so an ID that arrives from the wrong direction is not found: 0x8308
// matches with kFromTavelo but gives null with kFromRouter. Rows marked kBuilt are found only when
// kBuilt is asked for.
const MessageCatalogEntry* FindMessage(MessageSide side, std::uint32_t id) {
  for (const MessageCatalogEntry& entry : kCatalog) {
    // The ID is compared at its full 32 bits, so 0x16100 does not match the row for 0x6100.
    if (entry.side == side && entry.id == id) return &entry;
  }
  // Null is the normal answer for an unlisted ID, so callers must test the pointer before using
  // the row.
  return nullptr;
}

// Takes no side, so it also names the messages built here, such as 0x9102. Names do not lead back
// to one ID, since 0x6805 and 0x6806 give the same text, and the C_MSG_ID_ prefix is not certain:
// 0x610A gives PROCESSSTARTUPCOMPLETE.
std::optional<std::string_view> MessageName(std::uint16_t id) {
  for (const MessageCatalogEntry& entry : kCatalog) {
    // The null test must come before the view is made, because building a string_view from a null
    // pointer is undefined. Rows 0x8309 and 0x8350 have no name; as IDs are unique, the scan then
    // runs to the end without another match.
    if (entry.id == id && entry.name != nullptr) return std::string_view(entry.name);
  }
  // Reached both for an ID that is not listed and for a listed one without a name, so an empty
  // result does not prove that the ID is unknown.
  return std::nullopt;
}
