/*
 * Turns the probe's JSON members, the loudness result and the analysis measures into the report's
 * text. build_report_lines collects the lines in a fixed order (file facts, tags, loudness,
 * measures, lyrics) and encode_report joins them into the bytes to store. A probe member that is
 * absent or empty drops its line, while one that is present but does not parse as a needed number
 * throws, so the caller never gets a partial list. CR LF pairs in tags and lyrics must be folded
 * in the first step, because the second expands each LF on Windows.
 */
#include "pipeline/report_lines.h"

#include "pipeline/report_names.h"
#include "pipeline/report_numbers.h"

namespace orv::pipeline {

namespace {

// Folds only the CR LF pair; a lone CR stays. Without this, encode_report would expand the LF of
// such a pair on Windows and leave CR CR LF.
QString one_line_ending(QString s) {
    return s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

}  // namespace

QStringList build_report_lines(const QString& file_name, const ProbeInfo& probe,
                               const Loudness& loudness, const AnalysisMetrics& metrics) {
    const QJsonObject& stream = probe.stream;
    const QJsonObject& format = probe.format;
    auto member = [](const QJsonObject& o, const char* name) {
        return o.value(QLatin1String(name));
    };

    QStringList lines;
    lines << QStringLiteral("File: ") + file_name;

    if (const QJsonValue codec = member(stream, "codec_long_name"); json_present(codec)) {
        QString line = QStringLiteral("Codec: ") + json_text(codec);
        // The profile is only an addition to the codec line: with no codec name it is not reported
        // at all.
        if (const QJsonValue profile = member(stream, "profile"); json_present(profile)) {
            line += QStringLiteral(" (") + json_text(profile) + QLatin1Char(')');
        }
        lines << line;
    }
    if (const QJsonValue name = member(format, "format_long_name"); json_present(name)) {
        lines << QStringLiteral("Format: ") + json_text(name);
    } else if (const QJsonValue short_name = member(format, "format_name");
               json_present(short_name)) {
        lines << QStringLiteral("Format: ") + json_text(short_name);
    }
    if (const QJsonValue v = member(format, "bit_rate"); json_present(v)) {
        // Rounds down to whole kilobits: 320999 gives 320.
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
        // A named layout such as "stereo" wins over the count, and the count is then not parsed,
        // so a malformed count throws only when no layout text stands in for it.
        const QString text = layout.isString() && !layout.toString().isEmpty()
                                 ? layout.toString()
                                 : QString::number(json_whole_number(v, "Channel count"));
        lines << QStringLiteral("Channels: ") + text;
    }
    if (const QJsonValue v = member(stream, "bits_per_sample"); json_present(v)) {
        // json_present drops a numeric 0 but lets the string "0" through, so the value itself is
        // tested as well.
        if (json_whole_number(v, "Bits per sample") > 0) {
            lines << QStringLiteral("Bit Depth: ") + json_text(v) + QStringLiteral(" bit");
        }
    }
    if (const QJsonValue v = member(format, "size"); json_present(v)) {
        constexpr double kBytesPerMiB = 1048576.0;
        const double bytes = static_cast<double>(json_whole_number(v, "Size"));
        lines << QStringLiteral("Size: ") + fixed_decimals(bytes / kBytesPerMiB, 1) +
                     QStringLiteral(" MB");
    }
    if (const QJsonValue v = member(format, "duration"); json_present(v)) {
        lines << QStringLiteral("Duration: ") + format_duration(json_real_number(v, "Duration"));
    }

    // Held back from the tag lines and written after the measures. If several tags match, the last
    // one in probe order wins.
    QString lyrics;
    for (const auto& [name, value] : probe.tags) {
        const QString lower = name.toLower();
        if (lower == QLatin1String("lyrics") || lower == QLatin1String("unsyncedlyrics")) {
            lyrics = json_text(value);
            continue;
        }
        QString label = name;
        label.replace(QLatin1Char('_'), QLatin1Char(' '));
        lines << title_case(label) + QStringLiteral(": ") + one_line_ending(json_text(value));
    }

    switch (loudness.kind) {
        case Loudness::Kind::Measured:
            lines << QStringLiteral("Loudness (Integrated): ") + loudness.value +
                         QStringLiteral(" LUFS");
            break;
        case Loudness::Kind::CouldNotMeasure:
            lines << QStringLiteral("Loudness: (could not measure)");
            break;
        // Leaves the report without a loudness line, unlike CouldNotMeasure, which says so.
        case Loudness::Kind::NotFound:
            break;
    }

    lines << QString() << QStringLiteral("=== Analysis Metrics ===");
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
    lines << QStringLiteral("Peak Amplitude: ") + fixed_decimals(metrics.peak, 3);

    if (!lyrics.isEmpty()) {
        // The leading LF makes the blank line before the heading, so one list entry can hold
        // several text lines; lyrics do too.
        lines << QStringLiteral("\n=== Lyrics ===");
        lines << one_line_ending(lyrics).trimmed();
    }
    return lines;
}

QByteArray encode_report(const QStringList& lines, env::Os os) {
    QString text = lines.join(QLatin1Char('\n'));
    // Runs on the joined text, so line feeds inside an entry are converted together with those
    // between entries.
    if (os == env::Os::Windows) text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return text.toUtf8();
}

}  // namespace orv::pipeline
