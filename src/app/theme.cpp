/*
 * Chooses the application's widget style from a per-platform list and dresses Fusion in a dark
 * palette and a wrapper that changes one style hint. apply_theme drives the rest: it walks the
 * candidates, keeps the current style if it matches and otherwise creates one, then sets the font.
 * The style, palette and font are application-wide state, so a QApplication must exist before it
 * runs.
 */
#include "app/theme.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>

#include "controls/palette.h"
#include "controls/ui_font.h"

namespace orv::app {

namespace {

class PlainDialogButtons : public QProxyStyle {
  public:
    explicit PlainDialogButtons(QStyle* base) : QProxyStyle(base) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

bool is_fusion(const QString& name) {
    return name.compare(QStringLiteral("Fusion"), Qt::CaseInsensitive) == 0;
}

}  // namespace

QStyle* without_button_icons(QStyle* base) {
    return new PlainDialogButtons(base);
}

QString style_name(const QStyle* style) {
    if (style == nullptr) return {};
    // The wrapped style's name is the one that matters: with it, a second apply_theme call
    // recognises the wrapped Fusion and keeps it instead of building another.
    if (const auto* plain = dynamic_cast<const PlainDialogButtons*>(style)) {
        return plain->baseStyle()->name();
    }
    return style->name();
}

// Fusion ends each list because Qt builds it in on every platform, so the search has a last
// resort.
QStringList style_candidates(env::Os os) {
    switch (os) {
        case env::Os::Mac:
            return {QStringLiteral("macos"), QStringLiteral("Fusion")};
        case env::Os::Windows:
            return {QStringLiteral("windowsvista"), QStringLiteral("windows"),
                    QStringLiteral("Fusion")};
        case env::Os::Other:
            break;
    }
    return {QStringLiteral("Fusion")};
}

QPalette dark_palette() {
    using namespace controls::palette;
    const QColor background = kBackground;
    const QColor field = kField;
    const QColor face = kButtonFace;
    const QColor outline = kButtonBorder;
    const QColor text = kText;
    const QColor dim(0x80, 0x80, 0x80);

    QPalette p;
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, field);
    p.setColor(QPalette::AlternateBase, face);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, controls::palette::kHint);
    p.setColor(QPalette::Button, face);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xff, 0x6b, 0x6b));
    p.setColor(QPalette::ToolTipBase, face);
    p.setColor(QPalette::ToolTipText, text);
    // Fusion draws bevels and frames from these.
    p.setColor(QPalette::Light, outline);
    p.setColor(QPalette::Midlight, kFieldBorder);
    p.setColor(QPalette::Mid, kFieldBorder);
    p.setColor(QPalette::Dark, QColor(0x0a, 0x0a, 0x0a));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, kMeterRight);
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::Link, kLink);
    p.setColor(QPalette::LinkVisited, kMeterMiddle);
    // Must follow the calls above: setColor without a group writes the active, inactive and
    // disabled groups alike, and would overwrite the dimmed text.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, dim);
    }
    return p;
}

QString apply_theme() {
    QString chosen;
    for (const QString& name : style_candidates(env::HOST_OS)) {
        if (style_name(QApplication::style()).compare(name, Qt::CaseInsensitive) == 0) {
            chosen = name;
            break;
        }
        // create returns null for a style this Qt does not offer, and the loop moves on to the
        // next name.
        if (QStyle* style = QStyleFactory::create(name)) {
            QApplication::setStyle(style);
            chosen = name;
            break;
        }
    }
    if (is_fusion(chosen)) {
        // Fusion takes the desktop theme's word on button icons; the dark dialogs look better
        // without them. Wrapped once, so the many windows of a test run share one style.
        if (dynamic_cast<PlainDialogButtons*>(QApplication::style()) == nullptr) {
            // The wrapper gets a fresh Fusion because it takes ownership of its base, while the
            // application already owns the current style and setStyle replaces that.
            QApplication::setStyle(without_button_icons(QStyleFactory::create(chosen)));
        }
        // Set after the style, since switching styles resets the application palette. Native
        // styles skip this and keep the platform's colours.
        QApplication::setPalette(dark_palette());
    }
    QApplication::setFont(controls::ui_font(10, 14));
    return chosen;
}

}  // namespace orv::app
