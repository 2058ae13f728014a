/*
 * Pins how the text of a Windows path turns into a POSIX path; no files are created.
 * MapWindowsPath puts the result beneath a given root, and SplitWindowsPath returns the drive or
 * share folder apart from the rest. MapWindowsPathBeneathRoot must equal those two parts joined.
 * Forms that name neither a drive root nor a complete share give nullopt.
 */
#include "platform/files/path_mapping.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_view_literals;

struct MappingCase {
  const char* name;
  // A string_view with the sv suffix keeps an embedded NUL; a plain literal would end at it, and
  // the NUL rows would lose their point.
  std::string_view windowsPath;
  std::string_view root;
  std::optional<std::string> expected;
};

// The drive letter is lowered, while other names keep their case. ".." removes the name before it
// and has no effect at the drive or share root: in C:\a\..\..\..\etc\passwd the first one removes
// a, the next two find nothing, and /r/c/etc/passwd remains. Host and share belong to the fixed
// part, so ".." cannot remove them. In NulEndsThePath the text after the NUL is ignored; if it
// counted, the result would be /r/c/b.
const MappingCase kMappingCases[] = {
    {"SettingsFile", "C:\\Corvale\\DataFiles\\IDInfo.ini", "/r", "/r/c/Corvale/DataFiles/IDInfo.ini"},
    {"LowerDriveKept", "c:\\a\\B", "/r", "/r/c/a/B"},
    {"OtherDrive", "Z:\\data", "/r", "/r/z/data"},
    {"ForwardSlashes", "C:/a/b", "/r", "/r/c/a/b"},
    {"MixedAndRepeatedSeparators", "C:\\a//b\\\\/c", "/r", "/r/c/a/b/c"},
    {"DriveRootOnly", "C:\\", "/r", "/r/c"},
    {"TrailingSeparator", "C:\\a\\b\\", "/r", "/r/c/a/b"},
    {"DotsCollapse", "C:\\a\\.\\b\\..\\c", "/r", "/r/c/a/c"},
    {"DotDotAtDriveRoot", "C:\\..\\x", "/r", "/r/c/x"},
    {"DotDotAboveDriveRoot", "C:\\a\\..\\..\\..\\etc\\passwd", "/r", "/r/c/etc/passwd"},
    {"DotDotCannotReachAnotherDrive", "C:\\..\\d\\x", "/r", "/r/c/d/x"},
    {"NulEndsThePath", "C:\\a\0\\..\\..\\b"sv, "/r", "/r/c/a"},
    {"RootWithTrailingSlash", "C:\\a", "/r/", "/r/c/a"},
    {"FilesystemRoot", "C:\\a", "/", "/c/a"},
    {"UncEamFile", "\\\\127.0.0.1\\Corvale\\Runtime\\eam_msg0.txt", "/r",
     "/r/shares/127.0.0.1/Corvale/Runtime/eam_msg0.txt"},
    {"UncShareOnly", "\\\\host\\share", "/r", "/r/shares/host/share"},
    {"UncForwardSlashes", "//host/share/a", "/r", "/r/shares/host/share/a"},
    {"UncDotDotAtShareRoot", "\\\\host\\share\\..\\..\\other\\x", "/r", "/r/shares/host/share/other/x"},
    {"UncCaseKept", "\\\\Station7\\Corvale\\Runtime", "/r", "/r/shares/Station7/Corvale/Runtime"},
    // Refused forms.
    {"Empty", "", "/r", std::nullopt},
    {"OnlyNul", "\0C:\\a"sv, "/r", std::nullopt},
    {"Relative", "Corvale\\x", "/r", std::nullopt},
    {"DotRelative", ".\\x", "/r", std::nullopt},
    {"DriveRelative", "C:foo", "/r", std::nullopt},
    {"DriveAlone", "C:", "/r", std::nullopt},
    {"RootedWithoutDrive", "\\Corvale\\x", "/r", std::nullopt},
    {"DigitAsDrive", "1:\\x", "/r", std::nullopt},
    {"DeviceDot", "\\\\.\\pipe\\x", "/r", std::nullopt},
    {"DeviceQuestion", "\\\\?\\C:\\x", "/r", std::nullopt},
    {"UncHostOnly", "\\\\host", "/r", std::nullopt},
    {"UncEmptyShare", "\\\\host\\", "/r", std::nullopt},
    {"UncEmptyHost", "\\\\\\host\\share", "/r", std::nullopt},
    {"UncDotDotHost", "\\\\..\\share\\x", "/r", std::nullopt},
    {"UncDotDotShare", "\\\\host\\..\\x", "/r", std::nullopt},
    {"UncDotShare", "\\\\host\\.\\x", "/r", std::nullopt},
    {"EmptyRoot", "C:\\a", "", std::nullopt},
};

class MapWindowsPathTest : public testing::TestWithParam<MappingCase> {};

TEST_P(MapWindowsPathTest, Maps) {
  const MappingCase& c = GetParam();
  // Compares optionals, so a refused path must give nullopt and not an empty string.
  EXPECT_EQ(MapWindowsPath(c.windowsPath, c.root), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MapWindowsPathTest, testing::ValuesIn(kMappingCases),
                         [](const testing::TestParamInfo<MappingCase>& info) { return info.param.name; });

// Where the root of a path lies: the folder that its ".." never leaves, and what is beneath.
struct SplitCase {
  const char* name;
  std::string_view windowsPath;
  std::optional<MappedWindowsPath> expected;
};

// An empty second part means that the path is the drive or share root itself. For D:\a\..\..\c\x
// the surplus ".." is dropped, so "c" is an ordinary folder beneath d and not drive C.
const SplitCase kSplitCases[] = {
    {"SettingsFile", "C:\\Corvale\\DataFiles\\IDInfo.ini", MappedWindowsPath{"c", "Corvale/DataFiles/IDInfo.ini"}},
    {"DriveRootOnly", "C:\\", MappedWindowsPath{"c", ""}},
    {"DotDotAboveDriveRoot", "D:\\a\\..\\..\\c\\x", MappedWindowsPath{"d", "c/x"}},
    {"UncEamFile", "\\\\127.0.0.1\\Corvale\\Runtime\\eam_msg0.txt",
     MappedWindowsPath{"shares/127.0.0.1/Corvale", "Runtime/eam_msg0.txt"}},
    {"UncShareOnly", "\\\\host\\share\\", MappedWindowsPath{"shares/host/share", ""}},
    {"UncDotDotAboveShareRoot", "\\\\host\\share\\a\\..\\..\\..\\other\\x",
     MappedWindowsPath{"shares/host/share", "other/x"}},
    {"Refused", "\\\\host", std::nullopt},
};

class SplitWindowsPathTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitWindowsPathTest, SplitsAtTheDriveOrShareRoot) {
  const SplitCase& c = GetParam();
  const std::optional<MappedWindowsPath> split = SplitWindowsPath(c.windowsPath);
  // Stops the test if only one side has a value, so past the return below both can be
  // dereferenced.
  ASSERT_EQ(split.has_value(), c.expected.has_value());
  if (!split) return;
  EXPECT_EQ(split->rootFolder, c.expected->rootFolder);
  EXPECT_EQ(split->beneath, c.expected->beneath);
  // The whole mapping is the two parts joined.
  EXPECT_EQ(MapWindowsPathBeneathRoot(c.windowsPath),
            split->beneath.empty() ? split->rootFolder : split->rootFolder + "/" + split->beneath);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitWindowsPathTest, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

}  // namespace
