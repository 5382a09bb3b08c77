#pragma once
// Line breaking for the fixed-width labels of the dialogs. UI thread only (uses font metrics).

#include <QFontMetrics>
#include <QString>

namespace orv::app {

// Breaks each paragraph of `text` (separated by "\n") greedily at spaces so that no line is wider
// than `width_px`; a single word wider than that stays on its own line. Existing line breaks and
// empty lines are kept.
QString wrap_text(const QString& text, const QFontMetrics& metrics, int width_px);

}  // namespace orv::app
