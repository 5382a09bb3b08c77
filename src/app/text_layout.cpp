#include "app/text_layout.h"

#include <QStringList>
#include <algorithm>

namespace orv::app {

QString wrap_text(const QString& text, const QFontMetrics& metrics, int width_px) {
    QStringList out;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > width_px) {
                out << line;
                line = word;
            } else {
                line = candidate;
            }
        }
        out << line;
    }
    return out.join(QLatin1Char('\n'));
}

QString wrap_text_evenly(const QString& text, const QFontMetrics& metrics, int width_px) {
    QStringList out;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        const qsizetype lines = wrap_text(paragraph, metrics, width_px).count(QLatin1Char('\n'));
        // The narrowest width giving as few lines; the line count only grows as the width shrinks.
        int low = 1, high = std::max(width_px, 1);
        while (low < high) {
            const int mid = low + (high - low) / 2;
            if (wrap_text(paragraph, metrics, mid).count(QLatin1Char('\n')) <= lines) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        out << wrap_text(paragraph, metrics, high);
    }
    return out.join(QLatin1Char('\n'));
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // The layout gives the width; the text adapts to it, not the other way round.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::set_full_text(const QString& text) {
    full_ = text;
    setAccessibleName(text);
    _fit();
}

void ElidedLabel::set_note(const QString& note) {
    note_ = note;
    _fit();
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _fit();
}

void ElidedLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    _fit();
}

void ElidedLabel::_fit() {
    // Until it is shown the label has no width of its own yet, and nobody sees it cut.
    const int room = contentsRect().width() - 2 * margin();
    const QString shown =
        isVisible() ? fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, room)) : full_;
    if (shown != text()) setText(shown);
    QStringList tip;
    if (shown != full_) tip << full_;
    if (!note_.isEmpty()) tip << note_;
    setToolTip(tip.join(QLatin1Char('\n')));
}

}  // namespace orv::app
