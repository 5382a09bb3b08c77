#pragma once
// The rules behind the text report, free of I/O so every branch (including the Windows and macOS
// ones) runs in the tests on any host. Pure and thread-safe.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringConverter>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "env/env.h"
#include "pipeline/metrics.h"

namespace orv::pipeline {

// --- numbers as text -----------------------------------------------------------------------------

// v in fixed-point notation with `decimals` digits after the point, rounded from the exact binary
// value to nearest, an exact tie going to the even digit (2.5 -> "2", 0.125 at 2 -> "0.12").
// Locale-independent.
QString fixed_decimals(double v, int decimals);

// The shortest text that reads back as the same double ("0.1", "120", "1e+21").
QString shortest_double(double v);

// "MM:SS.hh". The duration is rounded to hundredths before it is split, so 239.996 s gives
// "04:00.00". Minutes have at least two digits.
QString format_duration(double seconds);

// --- names
// ----------------------------------------------------------------------------------------

// Every cased letter at the start or after a character that is not a cased letter gets its
// title-case form; every other cased letter is lower-cased. Works by code point, so letters outside
// the basic plane are handled too. "ALBUM ARTIST" -> "Album Artist", "a1b" -> "A1B".
QString title_case(const QString& s);

// True when the file's own extension is ".txt" as the file system compares names: ignoring case on
// Windows and macOS, exactly elsewhere. Such a file would be its own report.
bool has_report_extension(const QString& file_name, env::Os os);

// --- probe members
// --------------------------------------------------------------------------------

// Present: the member exists and is not null, not an empty text and not the number 0. Judged on the
// value as the JSON gives it, so the text "0" is present.
bool json_present(const QJsonValue& v);

// A member shown as it was given: texts unchanged, numbers in their shortest form, true/false,
// arrays and objects as compact JSON, null and missing as an empty text.
QString json_text(const QJsonValue& v);

// A whole number: a JSON number is cut toward zero; a text must hold a whole decimal number, white
// space around it allowed ("44100.0" fails). `what` names the member in the error.
// Throws orv::Error "ValueError" when the value does not parse or does not fit 64 bits.
qint64 json_whole_number(const QJsonValue& v, const char* what);

// A real number from a JSON number or a text in decimal or exponent notation.
// Throws orv::Error "ValueError" when it does not parse or is not finite.
double json_real_number(const QJsonValue& v, const char* what);

// What the report reads of the probe's JSON document.
struct ProbeInfo {
    QJsonObject stream;  // the first stream whose codec_type is "audio"; empty when none
    QJsonObject format;  // empty when missing
    std::vector<std::pair<QString, QJsonValue>> tags;  // format tags in the document's own order
};

// Parses the probe's standard output (UTF-8 JSON). Output that is not a valid JSON object gives an
// empty ProbeInfo: the report then goes on without the probe.
ProbeInfo parse_probe_output(const QByteArray& json);

// --- loudness
// -------------------------------------------------------------------------------------

// Decodes a tool's output strictly in `encoding` (QStringConverter::System for the running
// system) and splits it into lines ending at LF, CR or CR LF. nullopt when any byte sequence does
// not decode, including one cut short at the end.
std::optional<QStringList> decode_tool_lines(const QByteArray& bytes,
                                             QStringConverter::Encoding encoding);

// The integrated loudness value (e.g. "-17.0") from the loudness pass's lines: the last line that
// contains "Integrated loudness" holds it as its second-to-last word when that line ends in "LUFS"
// and has more than two words; otherwise (FFmpeg 5 prints the heading alone) the value is the
// second-to-last word of the first following line whose trimmed text starts with "I:".
// nullopt when there is no such line.
std::optional<QString> find_integrated_loudness(const QStringList& lines);

struct Loudness {
    enum class Kind {
        Measured,         // value holds the number as the pass printed it
        NotFound,         // the pass ran but printed no integrated loudness: no line at all
        CouldNotMeasure,  // the pass could not be started or its output could not be read
    };
    Kind kind = Kind::CouldNotMeasure;
    QString value;
};

// --- the report
// -----------------------------------------------------------------------------------

// The report's lines in order, from the resolved file name, the probe, the loudness and the
// measures. A CR LF inside a tag value or the lyrics becomes a single LF here, so that it is
// written as one platform line ending. Throws orv::Error "ValueError" when a present probe member
// needed as a number does not parse.
QStringList build_report_lines(const QString& file_name, const ProbeInfo& probe,
                               const Loudness& loudness, const AnalysisMetrics& metrics);

// The lines joined by line feeds (none after the last), each line feed written as the platform's
// line ending (CR LF on Windows), encoded as UTF-8 without a byte-order mark.
QByteArray encode_report(const QStringList& lines, env::Os os);

}  // namespace orv::pipeline
