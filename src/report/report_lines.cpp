#include "report/report_lines.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "report/confusables_table.h"
#include "report/report_names.h"
#include "report/report_numbers.h"

namespace orv::report {

namespace {

QString one_line_ending(QString s) {
    return s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

// What may not reach the report as it is: controls other than TAB (terminal escape sequences,
// bells, backspaces, line breaks of every kind) and the bidirectional overrides and isolates, which
// reorder what follows them on screen.
bool is_forbidden(char16_t c) {
    return (c < u' ' && c != u'\t') || (c >= u'\x7F' && c < u'\xA0') || c == u'\u2028' ||
           c == u'\u2029' || (c >= u'\u202A' && c <= u'\u202E') ||
           (c >= u'\u2066' && c <= u'\u2069');
}

// `s` with each forbidden character, and each surrogate without its pair (it has no UTF-8 form),
// replaced by what `replace` gives for it.
template <class Replace>
QString clean_line(const QString& s, Replace replace) {
    QString out;
    qsizetype copied = 0;  // s[0, copied) is already in out
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (!c.isSurrogate() && !is_forbidden(c.unicode())) continue;
        out += QStringView(s).sliced(copied, i - copied);
        out += replace(c);
        copied = i + 1;
    }
    if (copied == 0) return s;
    out += QStringView(s).sliced(copied);
    return out;
}

QString single_line(const QString& s) {
    return clean_line(s, [](QChar) { return QChar(QChar::ReplacementCharacter); });
}

QString single_line(const QJsonValue& v) {
    return single_line(json_text(v));
}

// The file's name as the "File:" line shows it: line breaks written as \n and \r, so the user can
// still tell which file it was, other forbidden characters replaced.
QString shown_file_name(const QString& name) {
    return clean_line(name, [](QChar c) {
        if (c == QLatin1Char('\n')) return QStringLiteral("\\n");
        if (c == QLatin1Char('\r')) return QStringLiteral("\\r");
        return QString(QChar::ReplacementCharacter);
    });
}

// Liner notes are real, so a tag value keeps its lines (ended by LF, CR LF or CR, as the file has
// them); each line after the first is indented, so that none can pass for a field of the report.
QString tag_value(const QString& value) {
    static const QLatin1String kContinuation("\n  ");
    if (!value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r'))) {
        return single_line(value);
    }
    QString out;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= value.size(); ++i) {
        if (i < value.size() && value[i] != QLatin1Char('\n') && value[i] != QLatin1Char('\r')) {
            continue;
        }
        if (start > 0) out += kContinuation;
        out += single_line(value.mid(start, i - start));
        if (i + 1 < value.size() && value[i] == QLatin1Char('\r') &&
            value[i + 1] == QLatin1Char('\n')) {
            ++i;
        }
        start = i + 1;
    }
    return out;
}

// Code points that show nothing (Unicode's default ignorables): format characters, the combining
// grapheme joiner, fillers, variation selectors.
bool is_invisible(char32_t c) {
    return QChar::category(c) == QChar::Other_Format || c == 0x034f || c == 0x115f || c == 0x1160 ||
           c == 0x17b4 || c == 0x17b5 || (c >= 0x180b && c <= 0x180f) || c == 0x3164 ||
           (c >= 0xfe00 && c <= 0xfe0f) || c == 0xffa0 || (c >= 0xe0000 && c <= 0xe0fff);
}

// The prototype of one code point (UTS #39): what it is confused with, or nothing when it is its
// own.
std::optional<QString> prototype(char32_t c) {
    using confusables::kEntries;
    const auto* it =
        std::lower_bound(std::begin(kEntries), std::end(kEntries), c,
                         [](const confusables::Entry& e, char32_t v) { return e.from < v; });
    if (it == std::end(kEntries) || it->from != c) return std::nullopt;
    return QString::fromUcs4(confusables::kPrototypes + it->offset, it->length);
}

// The skeleton of a text (UTS #39): in normal form D, each code point replaced by its prototype,
// then in normal form D again. Two texts with the same skeleton read alike.
QString skeleton(const QString& text) {
    QString mapped;
    for (const char32_t c : text.normalized(QString::NormalizationForm_D).toUcs4()) {
        if (const std::optional<QString> p = prototype(c)) {
            mapped += *p;
        } else {
            mapped += QString::fromUcs4(&c, 1);
        }
    }
    return mapped.normalized(QString::NormalizationForm_D);
}

// A label as a reader takes it in: in compatibility form (full-width letters as plain ones), up
// to a first colon or what reads as one, without invisible characters, spaces of any kind as one.
QString label_as_read(const QString& label) {
    const QString compatible = label.normalized(QString::NormalizationForm_KC);
    QString text;
    for (const char32_t c : compatible.toUcs4()) {
        if (c == U':' || prototype(c) == QStringLiteral(":")) break;
        if (is_invisible(c)) continue;
        text += QString::fromUcs4(&c, 1);
    }
    return text.simplified();
}

// What a label reads as, twice: by the skeleton of the text as it is (a capital I and a small L
// are one shape), and by the skeleton of the text case folded (so "DURATION" reads as "Duration");
// each then case folded, as the skeleton keeps case ("Ꭰ" reads as "D").
struct ReadAs {
    QString as_written;
    QString case_blind;
    bool operator==(const ReadAs&) const = default;
};

ReadAs read_as(const QString& label) {
    const QString text = label_as_read(label);
    return {skeleton(text).toCaseFolded().simplified(),
            skeleton(text.toCaseFolded()).toCaseFolded().simplified()};
}

}  // namespace

QString file_line(const QString& file_name) {
    return QStringLiteral("File: ") + shown_file_name(file_name);
}

bool is_report_label(const QString& label) {
    static const std::vector<ReadAs> own = [] {
        std::vector<ReadAs> all;
        for (const std::string_view l : kReportLabels)
            all.push_back(read_as(QString::fromLatin1(l.data(), qsizetype(l.size()))));
        return all;
    }();
    const ReadAs read = read_as(label);
    return std::any_of(own.begin(), own.end(), [&](const ReadAs& o) {
        return read.as_written == o.as_written || read.case_blind == o.case_blind;
    });
}

QStringList build_report_lines(const QString& file_name, const ProbeInfo& probe,
                               const Loudness& loudness, const AnalysisMetrics& metrics) {
    const QJsonObject& stream = probe.stream;
    const QJsonObject& format = probe.format;
    auto member = [](const QJsonObject& o, const char* name) {
        return o.value(QLatin1String(name));
    };

    QStringList lines;
    lines << file_line(file_name);

    if (const QJsonValue codec = member(stream, "codec_long_name"); json_present(codec)) {
        QString line = QStringLiteral("Codec: ") + single_line(codec);
        if (const QJsonValue profile = member(stream, "profile"); json_present(profile)) {
            line += QStringLiteral(" (") + single_line(profile) + QLatin1Char(')');
        }
        lines << line;
    }
    if (const QJsonValue name = member(format, "format_long_name"); json_present(name)) {
        lines << QStringLiteral("Format: ") + single_line(name);
    } else if (const QJsonValue short_name = member(format, "format_name");
               json_present(short_name)) {
        lines << QStringLiteral("Format: ") + single_line(short_name);
    }
    if (const QJsonValue v = member(format, "bit_rate"); json_present(v)) {
        const qint64 bits_per_second = json_whole_number(v, "Bit rate");
        lines << QStringLiteral("Bitrate: ") + QString::number(floor_div(bits_per_second, 1000)) +
                     QStringLiteral(" kbps");
    }
    if (const QJsonValue v = member(stream, "sample_rate"); json_present(v)) {
        const double hz = static_cast<double>(json_whole_number(v, "Sample rate"));
        lines << QStringLiteral("Sample Rate: ") + fixed_decimals(hz / 1000.0, 1) +
                     QStringLiteral(" kHz");
    }
    if (const QJsonValue v = member(stream, "channels"); json_present(v)) {
        const QJsonValue layout = member(stream, "channel_layout");
        const QString text = layout.isString() && !layout.toString().isEmpty()
                                 ? single_line(layout)
                                 : QString::number(json_whole_number(v, "Channel count"));
        lines << QStringLiteral("Channels: ") + text;
    }
    if (const QJsonValue v = member(stream, "bits_per_sample"); json_present(v)) {
        if (json_whole_number(v, "Bits per sample") > 0) {
            lines << QStringLiteral("Bit Depth: ") + single_line(v) + QStringLiteral(" bit");
        }
    }
    if (const QJsonValue v = member(format, "size"); json_present(v)) {
        constexpr double kBytesPerMiB = 1048576.0;
        const double bytes = static_cast<double>(json_whole_number(v, "Size"));
        lines << QStringLiteral("Size: ") + fixed_decimals(bytes / kBytesPerMiB, 1) +
                     QStringLiteral(" MB");
    }
    if (const QJsonValue v = member(format, "duration"); json_present(v)) {
        const double claimed = json_real_number(v, "Duration");
        const std::optional<double> decoded = metrics.decoded_seconds;
        // A download cut short, or a header that lies: the length that was analysed is the fact.
        if (decoded && std::isfinite(claimed) &&
            std::abs(*decoded - claimed) > kDurationTolerance) {
            lines << QStringLiteral("Duration: ") + format_duration(*decoded) +
                         QStringLiteral(" (decoded; the header claims ") +
                         format_duration(claimed) + QLatin1Char(')');
        } else {
            lines << QStringLiteral("Duration: ") + format_duration(claimed);
        }
    }

    QString lyrics;
    for (const auto& [name, value] : probe.tags) {
        if (is_lyrics_tag(name)) {
            lyrics = json_text(value);
            continue;
        }
        QString label = single_line(name);
        label.replace(QLatin1Char('_'), QLatin1Char(' '));
        label = title_case(label);
        // A tag named DURATION must not print a second Duration line above the real one.
        if (is_report_label(label)) label.prepend(QStringLiteral("Tag "));
        lines << label + QStringLiteral(": ") + tag_value(json_text(value));
    }

    switch (loudness.kind) {
        case Loudness::Kind::Measured:
            lines << QStringLiteral("Loudness (Integrated): ") + loudness.value +
                         QStringLiteral(" LUFS");
            break;
        case Loudness::Kind::CouldNotMeasure:
            lines << QStringLiteral("Loudness: (could not measure)");
            break;
        case Loudness::Kind::NotFound:
            break;
    }

    lines << QString()
          << QString::fromLatin1(kMeasuresHeading.data(), qsizetype(kMeasuresHeading.size()));
    lines << QStringLiteral("Tempo: ~") + fixed_decimals(metrics.tempo, 1) + QStringLiteral(" BPM");
    if (metrics.key) {
        lines << QStringLiteral("Key: ") + QString::fromStdString(*metrics.key) +
                     QStringLiteral(" (approx.)");
    }
    lines << QStringLiteral("Avg RMS Energy: ") + fixed_decimals(metrics.avg_rms_db, 1) +
                 QStringLiteral(" dB");
    lines << QStringLiteral("Spectral Centroid (brightness): ") +
                 fixed_decimals(metrics.avg_centroid, 0) + QStringLiteral(" Hz");
    lines << QStringLiteral("Spectral Rolloff (85% energy): ") +
                 fixed_decimals(metrics.rolloff, 0) + QStringLiteral(" Hz");
    lines << QStringLiteral("Zero-Crossing Rate: ") + fixed_decimals(metrics.zcr, 4);
    lines << QStringLiteral("Crest Factor (Peak/RMS): ") + fixed_decimals(metrics.crest, 2);
    lines << QString::fromLatin1(kLastMeasureLabel.data(), qsizetype(kLastMeasureLabel.size())) +
                 QStringLiteral(": ") + fixed_decimals(metrics.peak, 3);

    if (!lyrics.isEmpty()) {
        lines << QStringLiteral("\n=== Lyrics ===");
        lines << one_line_ending(lyrics).trimmed();
    }
    return lines;
}

QByteArray encode_report(const QStringList& lines, env::Os os) {
    QString text = lines.join(QLatin1Char('\n'));
    if (os == env::Os::Windows) text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return text.toUtf8();
}

}  // namespace orv::report
