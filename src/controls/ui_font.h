#pragma once
// The UI font rule: "Segoe UI" on Windows, "Helvetica" elsewhere, each use with its own sizes.
// Pure, with the platform as a parameter, so every branch is tested on any host.

#include <QFont>
#include <QString>
#include <QStringList>

#include "env/env.h"

namespace orv::controls {

struct FontChoice {
    QString family;
    int point_size = 10;
    bool bold = false;
    bool underline = false;
    // Tried in order when the system lacks `family`.
    QStringList fallbacks = {};
};

// win_pt on Windows, other_pt elsewhere. On Windows "Segoe UI" falls back to "Tahoma" (older
// systems, Wine) and then to the "DejaVu Sans" shipped beside the program, so a font of the
// program's choosing is always there.
FontChoice ui_font_choice(env::Os os, int win_pt, int other_pt, bool bold = false,
                          bool underline = false);

// The same rule for the running platform, as a QFont. On Windows it first registers the shipped
// DejaVu fonts (once), so the last fallback exists; needs the application object there.
QFont ui_font(int win_pt, int other_pt, bool bold = false, bool underline = false);
QFont to_qfont(const FontChoice& font_choice);

}  // namespace orv::controls
