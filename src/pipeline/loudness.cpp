/*
 * Turns a tool's raw output into lines and picks the loudness figure out of them as text, leaving
 * conversion to a number to others. The list decode_tool_lines returns has the form
 * find_integrated_loudness searches. Both answer nullopt when they have nothing to give, and
 * neither carries anything over between calls.
 */
#include "pipeline/loudness.h"

#include <QStringDecoder>

namespace orv::pipeline {

namespace {

// Splits at runs of Unicode white space, dropping empty words.
QStringList words_of(const QString& s) {
    QStringList words;
    qsizetype start = -1;
    // Runs one step past the last character so the end of the text closes a word still open; the
    // size test comes first, so s[i] is not read there.
    for (qsizetype i = 0; i <= s.size(); ++i) {
        const bool boundary = i == s.size() || s[i].isSpace();
        if (boundary) {
            if (start >= 0) words << s.mid(start, i - start);
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return words;
}

}  // namespace

std::optional<QStringList> decode_tool_lines(const QByteArray& bytes,
                                             QStringConverter::Encoding encoding) {
    // Stateless: a sequence cut short at the end is an error, not state kept for more input.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    if (!decoder.isValid()) return std::nullopt;
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;

    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) continue;
        lines << text.mid(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
        start = i + 1;
    }
    // A last line without an ending still counts, while "a\n" gives just "a" and empty input an
    // empty list.
    if (start < text.size()) lines << text.mid(start);
    return lines;
}

std::optional<QString> find_integrated_loudness(const QStringList& lines) {
    static const QString kHeading = QStringLiteral("Integrated loudness");
    qsizetype heading = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // No break here: a later heading replaces an earlier one.
        if (lines[i].contains(kHeading)) heading = i;
    }
    if (heading < 0) return std::nullopt;

    const QString line = lines[heading].trimmed();
    const QStringList words = words_of(line);
    // "Integrated loudness: -17.0 LUFS" has four words, so index 2 gives "-17.0".
    if (line.endsWith(QLatin1String("LUFS")) && words.size() > 2) return words[words.size() - 2];

    for (qsizetype i = heading + 1; i < lines.size(); ++i) {
        const QString trimmed = lines[i].trimmed();
        if (!trimmed.startsWith(QLatin1String("I:"))) continue;
        const QStringList value_words = words_of(trimmed);
        // The first "I:" line decides, even when it holds no value.
        if (value_words.size() < 2) return std::nullopt;
        return value_words[value_words.size() - 2];
    }
    return std::nullopt;
}

}  // namespace orv::pipeline
