#pragma once
// The widget style behind the standard dialogs (message boxes, the open-file dialog): the
// platform's own on Windows and macOS, "Fusion" with a dark palette elsewhere so those dialogs
// match the window. The program's own controls draw themselves and do not depend on it.

#include <QPalette>
#include <QStringList>

#include "env/env.h"

namespace orv::app {

// Style names to try in order; the first one Qt offers is used.
QStringList style_candidates(env::Os os);

// The window's colours as a palette for the standard widgets.
QPalette dark_palette();

// Sets the application's style (first candidate available), its palette when the style is Fusion,
// and the normal font as the default font. Returns the chosen style's name, empty when none was.
QString apply_theme();

}  // namespace orv::app
