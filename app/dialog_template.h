// The operator window's layout in dialog units, as template 102 lays it out, the
// conversion to pixels with the base units of the window's font, and the layout of a
// window resized beyond the template's size, which is its default and its minimum.
// Pure; any thread.
#pragma once

namespace dialog_template {

struct Rect {
  int x, y, w, h;
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// Base units of a font: the average character width and the character height, in pixels.
struct BaseUnits {
  int cx;
  int cy;
};

inline constexpr const char* kCaption = "TaveloProxy";
inline constexpr const char* kFontFamily = "DejaVu Sans";  // stands in for "MS Shell Dlg"
inline constexpr int kFontPointSize = 8;

inline constexpr int kWidth = 471;
inline constexpr int kHeight = 319;

// In template order, which is also the tab order.
inline constexpr Rect kOkButton{405, 255, 50, 14};
inline constexpr Rect kCancelButton{405, 284, 50, 14};
inline constexpr Rect kErrorPane{18, 36, 382, 126};
inline constexpr Rect kErrorLabel{19, 27, 78, 8};
inline constexpr Rect kStatusLabel{20, 173, 70, 11};
inline constexpr Rect kStatusPane{19, 183, 380, 117};

// The average width is taken over the 52 letters, rounded, as dialog managers do.
inline constexpr const char* kAverageWidthSample = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr int AverageCharWidth(int sampleWidthPixels) { return (sampleWidthPixels + 26) / 52; }

// value * numerator / denominator rounded half away from zero (denominator > 0).
inline constexpr int MulDivRound(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : -((-product + half) / denominator));
}

// A horizontal dialog unit is a quarter of the average width, a vertical one an eighth of
// the height.
inline constexpr int ToPixelsX(int units, BaseUnits base) { return MulDivRound(units, base.cx, 4); }
inline constexpr int ToPixelsY(int units, BaseUnits base) { return MulDivRound(units, base.cy, 8); }
inline constexpr Rect ToPixels(Rect r, BaseUnits base) {
  return {ToPixelsX(r.x, base), ToPixelsY(r.y, base), ToPixelsX(r.w, base), ToPixelsY(r.h, base)};
}

// Where the controls stand in a client area of width x height pixels. Below the template's
// size the template's own places are kept (the window is never smaller). Beyond it both
// panes take the extra width; the Error pane takes the first half of the extra height and
// the Status pane, with its label, moves down by that and takes the rest; OK and Cancel
// keep their distance from the right and bottom edges, beside the Status pane.
struct Layout {
  Rect okButton, cancelButton, errorPane, errorLabel, statusLabel, statusPane;
};

inline constexpr Layout LayoutFor(BaseUnits base, int width, int height) {
  const int extraWidth = width > ToPixelsX(kWidth, base) ? width - ToPixelsX(kWidth, base) : 0;
  const int extraHeight = height > ToPixelsY(kHeight, base) ? height - ToPixelsY(kHeight, base) : 0;
  const int errorShare = extraHeight / 2;

  Layout layout{ToPixels(kOkButton, base),  ToPixels(kCancelButton, base), ToPixels(kErrorPane, base),
                ToPixels(kErrorLabel, base), ToPixels(kStatusLabel, base),  ToPixels(kStatusPane, base)};
  layout.okButton.x += extraWidth;
  layout.okButton.y += extraHeight;
  layout.cancelButton.x += extraWidth;
  layout.cancelButton.y += extraHeight;
  layout.errorPane.w += extraWidth;
  layout.errorPane.h += errorShare;
  layout.statusLabel.y += errorShare;
  layout.statusPane.y += errorShare;
  layout.statusPane.w += extraWidth;
  layout.statusPane.h += extraHeight - errorShare;
  return layout;
}

}  // namespace dialog_template
