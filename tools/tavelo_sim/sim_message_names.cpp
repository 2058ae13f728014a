// The names the simulator prints. The IDs are those that cross the Tavelo link.
#include <algorithm>
#include <iterator>

#include "tools/tavelo_sim/frame_printer.h"

namespace tavelo_sim {
namespace {

struct NameRow {
  std::uint16_t id;
  const char* name;
};

constexpr NameRow kNames[] = {
    {0x6100, "C_MSG_ID_TRAINING_INITIATED"},
    {0x6101, "C_MSG_ID_TRAINING_INITIATED_RESPONSE"},
    {0x6102, "C_MSG_ID_SCENARIO_CONFIGURATION"},
    {0x6106, "C_MSG_ID_STATION_INITIALIZATION_COMPLETE"},
    {0x6121, "C_MSG_ID_SCENARIO_FAST_FORWARD_STATE_UPDATE"},
    {0x6122, "C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE"},
    {0x6123, "C_MSG_ID_SCENARIO_RUN_STATE_UPDATE"},
    {0x6125, "C_MSG_ID_SCENARIO_STOP_STATE_UPDATE"},
    {0x6126, "C_MSG_ID_SET_SESSION_TIME_AND_TYPE"},
    {0x6205, "C_MSG_ID_FAULT_ACTIVITY_UPDATE"},
    {0x6300, "C_MSG_ID_TRAINING_STATE_UPDATE"},
    {0x6301, "C_MSG_ID_SESSION_TIME"},
    {0x6312, "C_MSG_ID_OAT_CREATECHECKPOINT"},
    {0x6314, "C_MSG_ID_OAT_LOADCHECKPOINT"},
    {0x6805, "C_MSG_ID_MCS_VLF_RX_STATUS"},
    {0x6806, "C_MSG_ID_MCS_VLF_RX_STATUS"},
    {0x6807, "C_MSG_ID_MCS_VLF_RX_STATUS"},
    {0x6841, "C_MSG_ID_MCS_VLF_RX_STATUS"},
    {0x8110, "C_MSG_ID_UHFC3_POWER_CONTROL_CMD"},
    {0x8111, "C_MSG_ID_UHFC3_SELF_TEST_CMD"},
    {0x8112, "C_MSG_ID_UHFC3_RADIO_SETTINGS_CMD"},
    {0x8113, "C_MSG_ID_UHFC3_RESET_HPA_CMD"},
    {0x8114, "C_MSG_ID_UHFC3_RX_ANTENNA_SELECTION_CMD"},
    {0x8115, "C_MSG_ID_UHFC3_RADIO_FAULTS_RSP"},
    {0x8116, "C_MSG_ID_UHFC3_RADIO_FAULTS_RSP"},
    {0x8117, "C_MSG_ID_UHFC3_RADIO_FAULTS_RSP"},
    {0x8118, "C_MSG_ID_UHFC3_RADIO_FAULTS_RSP"},
    {0x8150, "C_MSG_ID_STE_CONFIG_SETTINGS"},
    {0x8151, "C_MSG_ID_STE_FIRST_ISDN_DIGIT"},
    {0x8152, "C_MSG_ID_STE_ISDN_DIGIT_COMPLETE"},
    {0x8153, "C_MSG_ID_STE_SECURE_MODE"},
    {0x8202, "C_MSG_ID_PBX_DATA_REQUEST"},
    {0x8203, "C_MSG_ID_PBX_DATA_RESPONSE"},
    {0x8204, "C_MSG_ID_PBX_DATA_INSERT"},
    {0x8205, "C_MSG_ID_PBX_DATA_UPDATE"},
    {0x8206, "C_MSG_ID_PBX_DATA_DELETE"},
    {0x8207, "C_MSG_ID_PBX_DATA_UNAVAILABLE"},
    {0x8308, "C_MSG_ID_MAPS_TX_DATA"},
    {0x8309, "signal-activity record"},
    {0x9103, "C_MSG_ID_TAVELO_REQUEST_MESSAGE"},
    {0x9104, "C_MSG_ID_TAVELO_RESPONSE_MESSAGE"},
    {0x9105, "C_MSG_ID_NPES_SERVER_REQUEST_MESSAGE"},
    {0x9106, "C_MSG_ID_NPES_SERVER_RESPONSE_MESSAGE"},
};

}  // namespace

const char* SimMessageName(std::uint16_t id) {
  const auto* row = std::lower_bound(std::begin(kNames), std::end(kNames), id,
                                     [](const NameRow& r, std::uint16_t v) { return r.id < v; });
  return row != std::end(kNames) && row->id == id ? row->name : "unknown";
}

}  // namespace tavelo_sim
