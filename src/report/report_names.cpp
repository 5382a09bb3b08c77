/*
 * Splits file names, title-cases tag names and recognises lyrics tags and report files by name
 * alone, without touching the disk or any shared state. The report check takes its extension from
 * the same split that yields the stem, so both agree on where an extension starts. Title-casing
 * walks the string by code point and carries one flag from each character to the next.
 */
#include "report/report_names.h"

#include <QStringList>

namespace orv::report {

namespace {

// Cased as Unicode has it: upper, lower and title-case letters, plus the few other characters that
// change under case mapping (circled letters, Roman numerals).
bool is_cased(char32_t c) {
    switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
            return true;
        default:
            return QChar::toLower(c) != c || QChar::toUpper(c) != c;
    }
}

void append_code_point(QString& out, char32_t c) {
    out += QString::fromUcs4(&c, 1);
}

}  // namespace

NameParts split_name(const QString& file_name) {
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    // lastIndexOf gives -1 for a name without a dot, so the first test covers both that and a
    // leading dot. The second keeps "song." whole.
    if (dot <= 0 || dot == file_name.size() - 1) return {file_name, QString()};
    return {file_name.left(dot), file_name.mid(dot)};
}

QString title_case(const QString& s) {
    QString out;
    out.reserve(s.size());
    bool previous_cased = false;
    for (qsizetype i = 0; i < s.size();) {
        char32_t c = s[i].unicode();
        qsizetype len = 1;
        // A surrogate without its partner fails this test, counts as uncased and is copied through
        // unchanged as a single unit.
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(s[i], s[i + 1]);
            len = 2;
        }
        const bool cased = is_cased(c);
        if (!cased) {
            out += s.mid(i, len);
        } else if (previous_cased) {
            // The full mapping: some letters lower-case to two characters.
            out += QString::fromUcs4(&c, 1).toLower();
        } else {
            // Title case is not always upper case: the single letter U+01C6 becomes U+01C5 here,
            // where upper case would give U+01C4.
            append_code_point(out, QChar::toTitleCase(c));
        }
        previous_cased = cased;
        i += len;
    }
    return out;
}

bool is_lyrics_tag(const QString& name) {
    if (name.compare(QLatin1String("lyrics"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("unsyncedlyrics"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    static const QLatin1String kPrefix("lyrics-");
    constexpr qsizetype kLanguageCodeLength = 3;  // ISO 639-2, as the ID3 frame stores it
    // With the length fixed at 7 + 3 = 10, the loop below sees exactly three characters;
    // "lyrics-en" and "lyrics-engl" both stop here.
    if (name.size() != kPrefix.size() + kLanguageCodeLength ||
        !name.startsWith(kPrefix, Qt::CaseInsensitive)) {
        return false;
    }
    for (qsizetype i = kPrefix.size(); i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return false;
    }
    return true;
}

bool has_report_extension(const QString& file_name, env::Os os) {
    const QString ext = split_name(file_name).ext;
    const Qt::CaseSensitivity cs = os == env::Os::Other ? Qt::CaseSensitive : Qt::CaseInsensitive;
    return ext.compare(QLatin1String(".txt"), cs) == 0;
}

}  // namespace orv::report
