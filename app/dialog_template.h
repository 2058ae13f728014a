// The operator window's layout in dialog units, as template 102 lays it out, and the
// conversion to pixels with the base units of the window's font. Pure; any thread.
#pragma once

namespace dialog_template {

struct Rect {
  int x, y, w, h;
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

}  // namespace dialog_template
