// Writes the Tavelo dissector: the Lua template with the tables of message names and layout
// sizes filled in from the message catalogue, so the dissector names exactly the IDs the
// program knows and resynchronises only on headers that the program could have written.
// Usage: make_dissector TEMPLATE OUTPUT
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "wire/message_catalog.h"
#include "wire/message_header.h"
#include "wire/pbx_data_response.h"
#include "wire/address_messages.h"
#include "wire/session_time_message.h"
#include "wire/signal_activity_record.h"
#include "wire/status_messages.h"
#include "wire/tavelo_ports.h"
#include "xlate/bulk_forwarding.h"
#include "xlate/soft_keys.h"

namespace {

// Each marker is looked up literally in the template, so the spelling here and there must agree.
constexpr std::string_view kNamesPlaceholder = "@MESSAGE_NAMES@";
constexpr std::string_view kConstantsPlaceholder = "@WIRE_CONSTANTS@";
constexpr std::string_view kSizesPlaceholder = "@MESSAGE_SIZES@";

// The catalogue leaves two IDs without a name of the system's; the dissector still names them.
std::string_view DisplayName(const MessageCatalogEntry& entry) {
  if (entry.name != nullptr) return entry.name;
  if (entry.id == C_MSG_ID_SIGNAL_ACTIVITY_RECORD) return "SignalActivityRecord";
  return "<to be determined>";
}

// Quotes the text as a Lua string literal. A quote or backslash gets a backslash before it, so
// that it can't end the string or start an escape: a"b becomes "a\"b".
std::string LuaString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// One line of a Lua table with a numeric key: ID 9104 gives [0x2390] = value, with a trailing
// comma, which Lua allows after the last entry too. The value must already be Lua source, so names
// pass through LuaString first while sizes go in as plain digits.
std::string TableRow(std::uint16_t id, const std::string& value) {
  char key[16];
  std::snprintf(key, sizeof key, "0x%04X", id);
  return "  [" + std::string(key) + "] = " + value + ",\n";
}

std::string NameTable() {
  std::string table;
  for (const MessageCatalogEntry& entry : MessageCatalog()) table += TableRow(entry.id, LuaString(DisplayName(entry)));
  if (!table.empty()) table.pop_back();  // the template's own line end follows
  return table;
}

// Each ID's layout size, header included; 0 where the catalogue fixes none.
std::string SizeTable() {
  std::string table;
  for (const MessageCatalogEntry& entry : MessageCatalog()) table += TableRow(entry.id, std::to_string(entry.layoutSize));
  if (!table.empty()) table.pop_back();
  return table;
}

std::string Constants() {
  struct Constant {
    const char* name;
    unsigned long value;
    bool hex;
  };
  // The left column is the name the Lua local gets, which need not match the C++ one.
  // kDamaRecordWord is split in two: its low 16 bits become the marker and the bits above them the
  // body size. The braces refuse a narrowing conversion, so a signed constant compiles only if its
  // value is known and not negative.
  const Constant constants[] = {
      {"kHeaderSize", kMessageHeaderSize, false},
      {"kRecordSize", kSignalActivityRecordSize, false},
      {"kRecordBodyOffset", kRecordBodyOffset, false},
      {"kRecordPathOffset", kRecordPathOffset, false},
      {"kRecordStationOffset", kRecordStationNameOffset, false},
      {"kRecordCountOffset", kRecordCountOffset, false},
      {"kMaxRecordTextSize", kMaxRecordTextSize, false},
      {"kStationFieldSize", kStationAddressFieldSize, false},
      {"kStatusValueOffset", kStatusValueOffset, false},
      {"kSessionTimeSize", kSessionTimeMessageSize, false},
      {"kPbxPartOffset", kPbxPartOffset, false},
      {"kSdnOffset", kSdnOffset, false},
      {"kSdnShownCharacters", kSdnShownCharacters, false},
      {"kSoftKeyDataOffset", kSoftKeyDataOffset, false},
      {"kSoftKeyEntrySize", kSoftKeyEntrySize, false},
      {"kDamaMarker", kDamaRecordWord & 0xFFFF, true},
      {"kDamaBodySize", kDamaRecordWord >> 16, false},
      {"kToTaveloPort", kPeerPort, false},
      {"kFromTaveloPort", kListenerPort, false},
      {"kSignalActivityRecordId", C_MSG_ID_SIGNAL_ACTIVITY_RECORD, true},
      {"kMapsTxDataId", C_MSG_ID_MAPS_TX_DATA, true},
      {"kStartSessionRequestId", C_MSG_ID_START_SESSION_REQUEST, true},
      {"kStatusMessageId", C_MSG_ID_STATUS_MESSAGE, true},
      {"kTaveloRequestId", C_MSG_ID_TAVELO_REQUEST_MESSAGE, true},
      {"kTaveloResponseId", C_MSG_ID_TAVELO_RESPONSE_MESSAGE, true},
      {"kSessionTimeId", C_MSG_ID_SESSION_TIME, true},
      {"kPbxDataResponseId", C_MSG_ID_PBX_DATA_RESPONSE, true},
      {"kPbxDataUpdateId", C_MSG_ID_PBX_DATA_UPDATE, true},
  };
  std::string text;
  for (const Constant& c : constants) {
    char line[96];
    // Room to spare: the longest name has 23 characters, and with a 20-digit value the line takes
    // 54 bytes including its terminator. A much longer name would be cut, and its line feed with
    // it.
    std::snprintf(line, sizeof line, c.hex ? "local %s = 0x%04lX\n" : "local %s = %lu\n", c.name, c.value);
    text += line;
  }
  // Drops the last line feed, as the tables do; no check for empty text is needed because the list
  // above has entries.
  text.pop_back();
  return text;
}

// Replaces the first occurrence only, so a marker belongs in the template once. When it is absent
// the text stays as it was and the caller gets false.
bool Fill(std::string& text, std::string_view placeholder, const std::string& value) {
  const std::size_t at = text.find(placeholder);
  if (at == std::string::npos) return false;
  text.replace(at, placeholder.size(), value);
  return true;
}

}  // namespace

// Exits with 2 for wrong usage and 1 for a failed read, fill or write. The output is opened only
// after all three fills succeed, so a template that lacks a marker leaves an earlier output file
// untouched.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_dissector TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "make_dissector: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream buffer;
  // An empty template gives empty text here and is then reported as lacking a placeholder.
  buffer << in.rdbuf();
  std::string text = buffer.str();
  if (!Fill(text, kNamesPlaceholder, NameTable()) || !Fill(text, kSizesPlaceholder, SizeTable()) ||
      !Fill(text, kConstantsPlaceholder, Constants())) {
    std::cerr << "make_dissector: " << argv[1] << " lacks a placeholder\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  // Written text may still sit in the stream's buffer, so only the flush shows whether it reached
  // the file. A failed open leaves the stream in error as well, so this one check covers opening
  // and writing.
  if (!out.flush()) {
    std::cerr << "make_dissector: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
