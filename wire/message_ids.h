// Every message ID of both wires, by its name. Where four layouts share one name (they log
// the same text and the printed ID tells them apart), the name carries the ID. Where the
// system gives an ID no name, the constant says what the message is.
#pragma once

#include <cstdint>

// Router side: passed on to Tavelo as they are.
inline constexpr std::uint16_t C_MSG_ID_TRAINING_INITIATED = 0x6100;
inline constexpr std::uint16_t C_MSG_ID_SCENARIO_CONFIGURATION = 0x6102;
inline constexpr std::uint16_t C_MSG_ID_SCENARIO_FAST_FORWARD_STATE_UPDATE = 0x6121;
inline constexpr std::uint16_t C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE = 0x6122;
inline constexpr std::uint16_t C_MSG_ID_SCENARIO_RUN_STATE_UPDATE = 0x6123;
inline constexpr std::uint16_t C_MSG_ID_SCENARIO_STOP_STATE_UPDATE = 0x6125;
inline constexpr std::uint16_t C_MSG_ID_SET_SESSION_TIME_AND_TYPE = 0x6126;
inline constexpr std::uint16_t C_MSG_ID_FAULT_ACTIVITY_UPDATE = 0x6205;
inline constexpr std::uint16_t C_MSG_ID_TRAINING_STATE_UPDATE = 0x6300;
inline constexpr std::uint16_t C_MSG_ID_SESSION_TIME = 0x6301;
inline constexpr std::uint16_t C_MSG_ID_OAT_CREATECHECKPOINT = 0x6312;
inline constexpr std::uint16_t C_MSG_ID_OAT_LOADCHECKPOINT = 0x6314;
inline constexpr std::uint16_t C_MSG_ID_UHFC3_RADIO_FAULTS_RSP_8115 = 0x8115;
inline constexpr std::uint16_t C_MSG_ID_UHFC3_RADIO_FAULTS_RSP_8116 = 0x8116;
inline constexpr std::uint16_t C_MSG_ID_UHFC3_RADIO_FAULTS_RSP_8117 = 0x8117;
inline constexpr std::uint16_t C_MSG_ID_UHFC3_RADIO_FAULTS_RSP_8118 = 0x8118;
inline constexpr std::uint16_t C_MSG_ID_PBX_DATA_REQUEST = 0x8202;
inline constexpr std::uint16_t C_MSG_ID_NPES_SERVER_REQUEST_MESSAGE = 0x9105;
// Router side: forwarded as signal-activity records, the session start, lines only.
inline constexpr std::uint16_t C_MSG_ID_DAMA_DATA_RX_TO_MAPS = 0x8126;
inline constexpr std::uint16_t C_MSG_ID_SIGNAL_ACTIVITY_TX_MILSTAR = 0x8304;
inline constexpr std::uint16_t C_MSG_ID_SIGNAL_ACTIVITY_TX_TSEC = 0x8306;
inline constexpr std::uint16_t C_MSG_ID_START_SESSION_REQUEST = 0x9101;
inline constexpr std::uint16_t C_MSG_ID_STE_POWER_STATUS = 0x8154;
inline constexpr std::uint16_t C_MSG_ID_STE_CRYPTO_CARD_STATE = 0x8155;
inline constexpr std::uint16_t C_MSG_ID_STE_CALL_EVENT = 0x8156;
inline constexpr std::uint16_t C_MSG_ID_STE_SECURE_REQUEST = 0x8157;
// Not subscribed, and its name was never settled.
inline constexpr std::uint16_t C_MSG_ID_UNNAMED_8350 = 0x8350;

// Tavelo side.
inline constexpr std::uint16_t C_MSG_ID_TRAINING_INITIATED_RESPONSE = 0x6101;
inline constexpr std::uint16_t C_MSG_ID_STATION_INITIALIZATION_COMPLETE = 0x6106;
inline constexpr std::uint16_t C_MSG_ID_MCS_VLF_RX_STATUS_6805 = 0x6805;
inline constexpr std::uint16_t C_MSG_ID_MCS_VLF_RX_STATUS_6806 = 0x6806;
inline constexpr std::uint16_t C_MSG_ID_MCS_VLF_RX_STATUS_6807 = 0x6807;
inline constexpr std::uint16_t C_MSG_ID_MCS_VLF_RX_STATUS_6841 = 0x6841;
inline constexpr std::uint16_t C_MSG_ID_UHFC3_POWER_CONTROL_CMD = 0x8110;
inline constexpr std::uint16_t C_MSG_ID_UHFC3_SELF_TEST_CMD = 0x8111;
inline constexpr std::uint16_t C_MSG_ID_UHFC3_RADIO_SETTINGS_CMD = 0x8112;
inline constexpr std::uint16_t C_MSG_ID_UHFC3_RESET_HPA_CMD = 0x8113;
inline constexpr std::uint16_t C_MSG_ID_UHFC3_RX_ANTENNA_SELECTION_CMD = 0x8114;
inline constexpr std::uint16_t C_MSG_ID_STE_CONFIG_SETTINGS = 0x8150;
inline constexpr std::uint16_t C_MSG_ID_STE_FIRST_ISDN_DIGIT = 0x8151;
inline constexpr std::uint16_t C_MSG_ID_STE_ISDN_DIGIT_COMPLETE = 0x8152;
inline constexpr std::uint16_t C_MSG_ID_STE_SECURE_MODE = 0x8153;
inline constexpr std::uint16_t C_MSG_ID_PBX_DATA_RESPONSE = 0x8203;
inline constexpr std::uint16_t C_MSG_ID_PBX_DATA_INSERT = 0x8204;
inline constexpr std::uint16_t C_MSG_ID_PBX_DATA_UPDATE = 0x8205;
inline constexpr std::uint16_t C_MSG_ID_PBX_DATA_DELETE = 0x8206;
inline constexpr std::uint16_t C_MSG_ID_PBX_DATA_UNAVAILABLE = 0x8207;
inline constexpr std::uint16_t C_MSG_ID_NPES_SERVER_RESPONSE_MESSAGE = 0x9106;
inline constexpr std::uint16_t C_MSG_ID_TAVELO_RESPONSE_MESSAGE = 0x9104;
inline constexpr std::uint16_t C_MSG_ID_MAPS_TX_DATA = 0x8308;

// Built by this program.
inline constexpr std::uint16_t C_MSG_ID_STATUS_MESSAGE = 0x9102;
inline constexpr std::uint16_t C_MSG_ID_TAVELO_REQUEST_MESSAGE = 0x9103;
inline constexpr std::uint16_t C_MSG_ID_EAM_FILE_MIL = 0x8305;
inline constexpr std::uint16_t C_MSG_ID_EAM_FILE_TSEC = 0x8307;
// The signal-activity record towards Tavelo (signal_activity_record.h).
inline constexpr std::uint16_t C_MSG_ID_SIGNAL_ACTIVITY_RECORD = 0x8309;
inline constexpr std::uint16_t C_MSG_ID_PROCESSSTARTUPCOMPLETE = 0x610A;
