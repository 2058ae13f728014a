// The settings file with any content. Input: the file's bytes, written to IDInfo.ini under
// the root. Properties: no crash; the integer reader agrees with the integer rule applied to
// the text reader's value; a value is one line of the file (no LF, no NUL) and appears in it.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/files/profile.h"
#include "platform/files/settings.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CFuzzRoot& root = CFuzzRoot::Get();
  const std::string content(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream file(root.Root() + "/c/Corvale/DataFiles/IDInfo.ini", std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  constexpr int kDefault = -7;
  const int number = GetPrivateProfileInt(kSettingsFilePath, root.Root(), "PROCESS", "TaveloProxy", kDefault);
  const std::string text = GetPrivateProfileString(kSettingsFilePath, root.Root(), "PROCESS", "TaveloProxy", "");
  if (number != (text.empty() ? kDefault : ParseProfileInt(text, kDefault))) {
    FuzzFinding("the integer and the text reader disagree");
  }
  const std::string host = GetPrivateProfileString(kSettingsFilePath, root.Root(), "TaveloProxy", "PeerHost", "");
  for (const std::string& value : {text, host}) {
    if (value.find('\n') != std::string::npos || value.find('\0') != std::string::npos) {
      FuzzFinding("a value spans lines or holds a NUL");
    }
    if (content.find(value) == std::string::npos) FuzzFinding("a value that the file does not hold");
  }
  return 0;
}
