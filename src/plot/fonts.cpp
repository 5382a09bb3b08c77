/*
 * Registers the figure fonts with Qt once per process and hands out the family name to draw with.
 */
#include <QFontDatabase>
#include <QGuiApplication>
#include <mutex>

#include "common/errors.h"
#include "env/env.h"
#include "plot/plot.h"

namespace orv::plot {

namespace {

constexpr char kFamily[] = "DejaVu Sans";
constexpr const char* kFontFiles[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"};

QString load_family() {
    QString family;
    for (const char* file : kFontFiles) {
        // A missing file is not an error: the system's copy (or Qt's substitute) is used instead.
        const int id = QFontDatabase::addApplicationFont(env::resource_path(file));
        // Later files are still registered once the family is known, so the bold face is available
        // too.
        if (id < 0 || !family.isEmpty()) continue;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty()) family = families.first();
    }
    return family.isEmpty() ? QString(kFamily) : family;
}

}  // namespace

QString figure_font_family() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        throw Error(ErrorKind::Internal,
                    "Figures need a QGuiApplication (offscreen platform is enough)");
    }
    static std::once_flag once;
    static QString family;
    // Threads that arrive during the first load wait for it; if it throws, the next call tries
    // again.
    std::call_once(once, [] { family = load_family(); });
    return family;
}

}  // namespace orv::plot
