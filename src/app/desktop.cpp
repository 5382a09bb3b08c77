#include "app/desktop.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "pipeline/paths.h"

namespace orv::app {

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

QString folder_for_field(const QString& field_text) {
    const QString path = field_text.trimmed();
    if (path.isEmpty()) return {};
    return QFileInfo(pipeline::resolve_lenient(path)).absolutePath();
}

void open_folder_with_system(const QString& folder) {
    if (const auto cmd = folder_open_command(env::HOST_OS, folder)) {
        QProcess::startDetached(cmd->program, cmd->args);
    } else {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
}

void open_url_with_system(const QString& url) {
    QDesktopServices::openUrl(QUrl(url));
}

}  // namespace orv::app
