#include "app/desktop.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <string>

#include "pipeline/paths.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>
#endif

namespace orv::app {

namespace {

#if defined(_WIN32)
// The shell's default action for a folder or an address (the file manager, the browser): returns
// at once, whatever the handler goes on to do.
void shell_open(const QString& target) {
    const std::wstring wide = target.toStdWString();
    ShellExecuteW(nullptr, nullptr, wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
#endif

}  // namespace

std::optional<Command> folder_open_command(env::Os os, const QString& folder) {
    switch (os) {
        case env::Os::Windows:
            return std::nullopt;
        case env::Os::Mac:
            return Command{QStringLiteral("open"), {folder}};
        case env::Os::Other:
            break;
    }
    return Command{QStringLiteral("xdg-open"), {folder}};
}

QString path_from_field(const QString& field_text) {
    // A name may end in a space or hold quotes: what names a file as it stands is that file,
    // never a neighbour whose name is the text trimmed.
    if (!field_text.trimmed().isEmpty() && QFileInfo::exists(pipeline::expand_user(field_text))) {
        return field_text;
    }
    const QString text = field_text.trimmed();
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) {
        return text.mid(1, text.size() - 2);
    }
    return text;
}

QString folder_for_field(const QString& field_text) {
    const QString path = path_from_field(field_text);
    if (path.isEmpty()) return {};
    return QFileInfo(pipeline::resolve_lenient(path)).absolutePath();
}

void open_folder_with_system(const QString& folder) {
#if defined(_WIN32)
    shell_open(QDir::toNativeSeparators(folder));
#else
    if (const auto cmd = folder_open_command(env::HOST_OS, folder)) {
        QProcess::startDetached(cmd->program, cmd->args);
    } else {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
#endif
}

void open_url_with_system(const QString& url) {
#if defined(_WIN32)
    shell_open(url);
#else
    QDesktopServices::openUrl(QUrl(url));
#endif
}

}  // namespace orv::app
