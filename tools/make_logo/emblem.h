#pragma once
// Where the logo's emblem sits: make_logo paints it there and make_icons cuts the application icon
// out of the committed picture, so both must agree.

namespace orv::logo {

inline constexpr int kWidth = 1200;
inline constexpr int kHeight = 548;
inline constexpr int kEmblemX = 90;
inline constexpr int kEmblemY = 104;
inline constexpr int kEmblemSize = 340;
// Corner radius as a fraction of the emblem's side.
inline constexpr double kEmblemRadius = 0.24;
// The logo's background, also the colour of the bars cut into the emblem.
inline constexpr int kBackgroundGrey = 0x0f;

}  // namespace orv::logo
