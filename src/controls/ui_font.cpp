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

FontSpec ui_font_spec(env::Os os, int win_pt, int other_pt, bool bold, bool underline) {
    if (os == env::Os::Windows) {
        return {QStringLiteral("Segoe UI"),
                win_pt,
                bold,
                underline,
                {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")}};
    }
    return {QStringLiteral("Helvetica"), other_pt, bold, underline};
}

QFont to_qfont(const FontSpec& font_spec) {
    QFont f(font_spec.family);
    if (!font_spec.fallbacks.isEmpty()) {
        f.setFamilies(QStringList{font_spec.family} + font_spec.fallbacks);
        f.setStyleHint(QFont::SansSerif);
    }
    f.setPointSize(font_spec.point_size);
    f.setBold(font_spec.bold);
    f.setUnderline(font_spec.underline);
    return f;
}

QFont ui_font(int win_pt, int other_pt, bool bold, bool underline) {
    if (env::IS_WIN && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        register_shipped_fonts();
    }
    return to_qfont(ui_font_spec(env::HOST_OS, win_pt, other_pt, bold, underline));
}

}  // namespace orv::controls
