#pragma once
// The Browse dialog, which keeps nothing: no history, no last folder, no settings file or
// registry key. Qt's file dialog writes its state under "QtProject" (a file in the user's
// configuration folder, a registry key on Windows) whenever one closes, even on Cancel, and no
// option stops it; this program promises to leave nothing behind. UI thread only.

#include <QString>

class QWidget;

namespace orv::app {

// Asks for one existing file, starting in `folder`. `filters` is in Qt's form ("Audio files (*.wav
// *.flac);;All files (*)"). The chosen path, or empty on Cancel. On Windows this is the system's
// own open dialog, started directly and told to add nothing to the recent files; elsewhere Qt's
// dialog, with Qt's settings pointed at a place that cannot be written or read (see
// keep_no_qt_settings).
QString choose_existing_file(QWidget* parent, const QString& title, const QString& folder,
                             const QString& filters);

// Points Qt's per-user settings of every format at a folder that cannot exist, so that nothing in
// the process, Qt's file dialog included, reads or writes a settings file. No effect on Windows'
// registry. Safe to call more than once.
void keep_no_qt_settings();

}  // namespace orv::app
