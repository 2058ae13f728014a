/*
 * Checks how the settings file's local path is built from a root, and how that root is taken from
 * CORVALE_ROOT.
 */
#include "platform/files/settings.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

namespace {

TEST(SettingsTest, SettingsFileLiesUnderTheRoot) {
  EXPECT_EQ(SettingsFileLocalPath("/srv/corvale"), "/srv/corvale/c/Corvale/DataFiles/IDInfo.ini");
  EXPECT_EQ(SettingsFileLocalPath(""), "");
}

TEST(SettingsTest, RootComesFromTheEnvironmentAndAnEmptyOneIsUnset) {
  {
    CScopedEnv root("CORVALE_ROOT", "/srv/station7");
    EXPECT_EQ(RootFromEnvironment(), "/srv/station7");
  }
  {
    CScopedEnv root("CORVALE_ROOT", "");
    EXPECT_EQ(RootFromEnvironment(), kDefaultRoot);
  }
  // A null value stands for the variable being unset, which must give the same root as the empty
  // one above.
  CScopedEnv root("CORVALE_ROOT", nullptr);
  EXPECT_EQ(RootFromEnvironment(), kDefaultRoot);
}

}  // namespace
