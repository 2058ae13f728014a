// The operator window's layout: template 102 at its own size, and a window resized beyond
// it, where the panes grow and the buttons keep their place at the right.
#include "app/dialog_template.h"

#include <ostream>

#include <gtest/gtest.h>

namespace dialog_template {
void PrintTo(const Rect& r, std::ostream* os) { *os << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}"; }
}  // namespace dialog_template

namespace {

namespace dt = dialog_template;

// DejaVu Sans 8 pt at 96 dpi: 6 pixels average width, 13 high.
constexpr dt::BaseUnits kBase{6, 13};


struct LayoutCase {
  const char* name;
  int extraWidth;   // beyond the template's size, in pixels; negative: smaller
  int extraHeight;
  dt::Layout expected;
};

// At the template's size 471 x 319 units are 707 x 518 pixels; its controls, in pixels:
// OK {608, 414, 75, 23}, Cancel {608, 462, 75, 23}, Error pane {27, 59, 573, 205},
// its label {29, 44, 117, 13}, Status label {30, 281, 105, 18}, Status pane {29, 297, 570, 190}.
const LayoutCase kLayoutCases[] = {
    {"TemplateSize", 0, 0,
     {{608, 414, 75, 23}, {608, 462, 75, 23}, {27, 59, 573, 205}, {29, 44, 117, 13}, {30, 281, 105, 18},
      {29, 297, 570, 190}}},
    {"SmallerKeepsTheTemplate", -100, -50,
     {{608, 414, 75, 23}, {608, 462, 75, 23}, {27, 59, 573, 205}, {29, 44, 117, 13}, {30, 281, 105, 18},
      {29, 297, 570, 190}}},
    {"WiderPanesAndButtonsAtTheRight", 300, 0,
     {{908, 414, 75, 23}, {908, 462, 75, 23}, {27, 59, 873, 205}, {29, 44, 117, 13}, {30, 281, 105, 18},
      {29, 297, 870, 190}}},
    {"TallerSharedByThePanes", 0, 401,
     {{608, 815, 75, 23}, {608, 863, 75, 23}, {27, 59, 573, 405}, {29, 44, 117, 13}, {30, 481, 105, 18},
      {29, 497, 570, 391}}},
    {"Both", 1213, 562,
     {{1821, 976, 75, 23}, {1821, 1024, 75, 23}, {27, 59, 1786, 486}, {29, 44, 117, 13}, {30, 562, 105, 18},
      {29, 578, 1783, 471}}},
};

class DialogLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DialogLayoutTest, ControlsInAClientAreaOfThatSize) {
  const LayoutCase& c = GetParam();
  ASSERT_EQ(dt::ToPixelsX(dt::kWidth, kBase), 707);
  ASSERT_EQ(dt::ToPixelsY(dt::kHeight, kBase), 518);
  const dt::Layout got = dt::LayoutFor(kBase, 707 + c.extraWidth, 518 + c.extraHeight);
  EXPECT_EQ(got.okButton, c.expected.okButton);
  EXPECT_EQ(got.cancelButton, c.expected.cancelButton);
  EXPECT_EQ(got.errorPane, c.expected.errorPane);
  EXPECT_EQ(got.errorLabel, c.expected.errorLabel);
  EXPECT_EQ(got.statusLabel, c.expected.statusLabel);
  EXPECT_EQ(got.statusPane, c.expected.statusPane);
}

INSTANTIATE_TEST_SUITE_P(Layout, DialogLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
