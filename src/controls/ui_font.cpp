#include "controls/ui_font.h"

namespace orv::controls {

FontSpec ui_font_spec(env::Os os, int win_pt, int other_pt, bool bold, bool underline) {
    const bool win = os == env::Os::Windows;
    return {win ? QStringLiteral("Segoe UI") : QStringLiteral("Helvetica"), win ? win_pt : other_pt,
            bold, underline};
}

QFont to_qfont(const FontSpec& font_spec) {
    QFont f(font_spec.family);
    f.setPointSize(font_spec.point_size);
    f.setBold(font_spec.bold);
    f.setUnderline(font_spec.underline);
    return f;
}

QFont ui_font(int win_pt, int other_pt, bool bold, bool underline) {
    return to_qfont(ui_font_spec(env::HOST_OS, win_pt, other_pt, bold, underline));
}

}  // namespace orv::controls
