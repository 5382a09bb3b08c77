#pragma once
// The program's colours, in one place: the controls' defaults, the window, the dialogs and the
// theme all take them from here.

#include <QColor>

namespace orv::controls::palette {

inline constexpr QColor kBackground{0x0f, 0x0f, 0x0f};  // every window, dialog and canvas
inline constexpr QColor kText{0xff, 0xff, 0xff};
inline constexpr QColor kField{0x18, 0x18, 0x18};  // path-field fill; meter track
// The path field's hint: 5.3:1 against the field's fill, above the 4.5:1 readable text needs.
inline constexpr QColor kHint{0x8c, 0x8c, 0x8c};
inline constexpr QColor kFieldBorder{0x2a, 0x2a, 0x2a};  // path-field outline
inline constexpr QColor kButtonFace{0x1e, 0x1e, 0x1e};
inline constexpr QColor kButtonHover{0x2a, 0x2a, 0x2a};
inline constexpr QColor kButtonPressed{0x33, 0x33, 0x33};
inline constexpr QColor kButtonBorder{0x44, 0x44, 0x44};
inline constexpr QColor kLink{0x4d, 0xa6, 0xff};  // links in the About dialog
inline constexpr QColor kMeterLeft{0x60, 0xa5, 0xfa};
inline constexpr QColor kMeterMiddle{0xa7, 0x8b, 0xfa};  // at 70 % of the width
inline constexpr QColor kMeterRight{0x7c, 0x3a, 0xed};

}  // namespace orv::controls::palette
