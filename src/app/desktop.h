#pragma once
// Handing things to the desktop: web addresses to the browser, folders to the file manager. The
// choice of command is a pure function of the platform so every branch is tested on any host; the
// callers never wait for the outcome and ignore failures. UI thread only.

#include <QString>
#include <QStringList>
#include <optional>

#include "env/env.h"

namespace orv::app {

struct Command {
    QString program;
    QStringList args;
    bool operator==(const Command&) const = default;
};

// The program that opens `folder` in the file manager: "open" on macOS, "xdg-open" elsewhere, with
// the folder as its one argument. nullopt on Windows, where the shell's open action is used
// instead.
std::optional<Command> folder_open_command(env::Os os, const QString& folder);

// The folder Open Folder shows for the text of the path field: the parent of the path after "~"
// expansion, made absolute with links resolved (the file need not exist). Empty for a blank text.
QString folder_for_field(const QString& field_text);

// The path the field names: the text as it stands when that names a file or folder (a name may
// end in a space); otherwise without the white space around it, and without one pair of double
// quotes around the rest (Explorer's "Copy as path" adds them).
QString path_from_field(const QString& field_text);

// Opens the folder without waiting: on Windows through the shell's default action for it, elsewhere
// with the command above started detached, because some desktops keep xdg-open running until the
// file manager closes. Failures are ignored.
void open_folder_with_system(const QString& folder);

// Hands the address to the default web browser (on Windows through the shell), without waiting.
// Failures are ignored.
void open_url_with_system(const QString& url);

}  // namespace orv::app
