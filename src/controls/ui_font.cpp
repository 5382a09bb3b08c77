/*
 * Chooses the UI font by platform and builds a QFont from the choice. ui_font_choice yields plain
 * data and to_qfont converts it. ui_font joins the two for the running platform, loading the
 * shipped fonts first where they are needed.
 */
#include "controls/ui_font.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <mutex>

namespace orv::controls {

namespace {

void register_shipped_fonts() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
            // A missing file only leaves the fallbacks before it.
            QFontDatabase::addApplicationFont(env::resource_path(QString::fromLatin1(file)));
        }
    });
}

}  // namespace

FontChoice ui_font_choice(env::Os os, int win_pt, int other_pt, bool bold, bool underline) {
    if (os == env::Os::Windows) {
        return {QStringLiteral("Segoe UI"),
                win_pt,
                bold,
                underline,
                {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")}};
    }
    return {QStringLiteral("Helvetica"), other_pt, bold, underline};
}

QFont to_qfont(const FontChoice& font_choice) {
    QFont f(font_choice.family);
    // With no fallbacks, as outside Windows, the single family given to the constructor stands.
    if (!font_choice.fallbacks.isEmpty()) {
        f.setFamilies(QStringList{font_choice.family} + font_choice.fallbacks);
        f.setStyleHint(QFont::SansSerif);
    }
    f.setPointSize(font_choice.point_size);
    f.setBold(font_choice.bold);
    f.setUnderline(font_choice.underline);
    return f;
}

QFont ui_font(int win_pt, int other_pt, bool bold, bool underline) {
    // The font database needs a QGuiApplication. Without one the loading is skipped but not used
    // up, so a later call can still do it.
    if (env::IS_WIN && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        register_shipped_fonts();
    }
    return to_qfont(ui_font_choice(env::HOST_OS, win_pt, other_pt, bold, underline));
}

}  // namespace orv::controls
