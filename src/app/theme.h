#pragma once
// The widget style behind the standard dialogs (message boxes, the open-file dialog): the
// platform's own on Windows and macOS, "Fusion" with a dark palette elsewhere so those dialogs
// match the window. The program's own controls draw themselves and do not depend on it.

#include <QPalette>
#include <QStringList>

class QStyle;

#include "env/env.h"

namespace orv::app {

// Style names to try in order; the first one Qt offers is used.
QStringList style_candidates(env::Os os);

// The window's colours as a palette for the standard widgets.
QPalette dark_palette();

// `base` with push buttons in dialog button boxes drawn without the stock icons some desktop
// themes add (a green tick on OK clashes with the dark look). Takes ownership of base.
QStyle* without_button_icons(QStyle* base);

// The name of the style, looking through the wrapper above.
QString style_name(const QStyle* style);

// Sets the application's style (first candidate available), its palette when the style is Fusion,
// and the normal font as the default font. Fusion gets its dialog buttons without icons. Returns
// the chosen style's name, empty when none was.
QString apply_theme();

}  // namespace orv::app
