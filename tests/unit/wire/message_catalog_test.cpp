/*
 * Checks the table of known messages: its log texts must work as printf formats for a single ID,
 * IDs must resolve to their names, and lookups must respect the side a message comes from.
 * MessageName takes only an ID and searches both sides, whereas FindMessage also needs the side
 * and returns null when that side has no such entry.
 */
#include "wire/message_catalog.h"
#include "wire/message_ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Every format is handed one unsigned ID: exactly one conversion, and it must be %X.
TEST(MessageCatalogTest, EveryLogTextTakesExactlyTheIdAsHex) {
  for (const MessageCatalogEntry& entry : MessageCatalog()) {
    if (entry.logText == nullptr) continue;
    SCOPED_TRACE(entry.logText);
    int conversions = 0;
    for (const char* p = entry.logText; *p != '\0'; ++p) {
      if (*p != '%') continue;
      // Looks at the character right behind the percent sign, so %% and %04X fail as well. A
      // percent sign at the very end meets the terminator, and the assertion leaves the test
      // before p can run past it.
      ++p;
      ASSERT_EQ(*p, 'X');
      ++conversions;
    }
    EXPECT_EQ(conversions, 1);
    // A 32-bit ID prints as at most eight digits in place of the two characters of %X: the longest
    // text allowed, 191 characters, grows to 197 plus the terminator.
    EXPECT_LT(std::strlen(entry.logText), 200u - 8u);  // room for the ID in the 200-byte buffer
  }
}

struct NameCase {
  std::uint16_t id;
  const char* name;  // null: no name
};

const NameCase kNameCases[] = {
    {0x6122, "C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE"},
    {0x6301, "C_MSG_ID_SESSION_TIME"},
    {0x8117, "C_MSG_ID_UHFC3_RADIO_FAULTS_RSP"},
    {0x9101, "C_MSG_ID_START_SESSION_REQUEST"},
    {0x6807, "C_MSG_ID_MCS_VLF_RX_STATUS"},
    {0x9104, "C_MSG_ID_TAVELO_RESPONSE_MESSAGE"},
    {0x8308, "C_MSG_ID_MAPS_TX_DATA"},
    {0x9102, "C_MSG_ID_STATUS_MESSAGE"},
    {0x9103, "C_MSG_ID_TAVELO_REQUEST_MESSAGE"},
    {0x8305, "C_MSG_ID_EAM_FILE_MIL"},
    {0x8307, "C_MSG_ID_EAM_FILE_TSEC"},
    {0x8350, nullptr},
    {0x6124, nullptr},
    {0x0000, nullptr},
};

TEST(MessageCatalogTest, NamesIdsOfBothSides) {
  for (const NameCase& c : kNameCases) {
    // The trace prints the ID in decimal, so 0x6124 appears as 24868.
    SCOPED_TRACE(c.id);
    const std::optional<std::string_view> name = MessageName(c.id);
    if (c.name == nullptr) {
      EXPECT_FALSE(name.has_value());
    } else {
      ASSERT_TRUE(name.has_value());
      EXPECT_EQ(*name, c.name);
    }
  }
}

// The controller subscribes to these 26; each must have a router-side case.
TEST(MessageCatalogTest, EverySubscribedIdHasARouterCase) {
  const std::uint16_t kSubscribed[] = {0x6100, 0x6102, 0x6314, 0x6312, 0x6121, 0x6122, 0x6123,
                                       0x6125, 0x6126, 0x9101, 0x6301, 0x6300, 0x6205, 0x8115,
                                       0x8116, 0x8117, 0x8118, 0x8154, 0x8155, 0x8156, 0x8157,
                                       0x8202, 0x8126, 0x8304, 0x8306, 0x9105};
  for (std::uint16_t id : kSubscribed) {
    EXPECT_NE(FindMessage(MessageSide::kFromRouter, id), nullptr) << std::hex << id;
  }
}

TEST(MessageCatalogTest, LookupKeepsTheSidesApart) {
  EXPECT_EQ(FindMessage(MessageSide::kFromTavelo, 0x6122), nullptr);
  EXPECT_EQ(FindMessage(MessageSide::kFromRouter, 0x6101), nullptr);
  EXPECT_EQ(FindMessage(MessageSide::kFromRouter, 0x9102), nullptr);  // built, never handled
  // The low 16 bits are a known ID, but the whole value is not: a lookup that cut its argument to
  // 16 bits would wrongly find 0x6122.
  EXPECT_EQ(FindMessage(MessageSide::kFromRouter, 0x10000u + 0x6122), nullptr);
}

}  // namespace
