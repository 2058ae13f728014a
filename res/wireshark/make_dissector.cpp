// Writes the Tavelo dissector: the Lua template with the table of message names filled in
// from the message catalogue, so the dissector names exactly the IDs the program knows.
// Usage: make_dissector TEMPLATE OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "wire/message_catalog.h"

namespace {

constexpr std::string_view kPlaceholder = "@MESSAGE_NAMES@";

// The catalogue leaves two IDs without a name of the system's; the dissector still names them.
std::string_view DisplayName(const MessageCatalogEntry& entry) {
  if (entry.name != nullptr) return entry.name;
  if (entry.id == C_MSG_ID_SIGNAL_ACTIVITY_RECORD) return "SignalActivityRecord";
  return "<to be determined>";
}

std::string LuaString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

std::string NameTable() {
  std::string table;
  for (const MessageCatalogEntry& entry : MessageCatalog()) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%04X", entry.id);
    table += "  [" + std::string(id) + "] = " + LuaString(DisplayName(entry)) + ",\n";
  }
  if (!table.empty()) table.pop_back();  // the template's own line end follows
  return table;
}

}  // namespace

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
  buffer << in.rdbuf();
  std::string text = buffer.str();
  const std::size_t at = text.find(kPlaceholder);
  if (at == std::string::npos) {
    std::cerr << "make_dissector: " << argv[1] << " has no " << kPlaceholder << "\n";
    return 1;
  }
  text.replace(at, kPlaceholder.size(), NameTable());
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) {
    std::cerr << "make_dissector: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
