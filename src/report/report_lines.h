#pragma once
// The report's lines and bytes, from the probe, the loudness and the measures. Pure and
// thread-safe, so every platform's branch runs in the tests on any host.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <string_view>

#include "env/env.h"
#include "report/loudness.h"
#include "report/metrics.h"
#include "report/probe_json.h"

namespace orv::report {

// The labels of the report's own fact lines (the text before ": "), which no tag may take.
inline constexpr std::array<std::string_view, 20> kReportLabels = {
    "File",
    "Probe",
    "Codec",
    "Format",
    "Bitrate",
    "Sample Rate",
    "Channels",
    "Bit Depth",
    "Size",
    "Duration",
    "Loudness (Integrated)",
    "Loudness",
    "Tempo",
    "Key",
    "Avg RMS Energy",
    "Spectral Centroid (brightness)",
    "Spectral Rolloff (85% energy)",
    "Zero-Crossing Rate",
    "Crest Factor (Peak/RMS)",
    "Peak Amplitude",
};

// The heading of the block of measures, and the label of its last line, which every report has:
// together they tell a whole report from a cut one.
inline constexpr std::string_view kMeasuresHeading = "=== Analysis Metrics ===";
inline constexpr std::string_view kLastMeasureLabel = "Peak Amplitude";

// Within this many seconds the header's duration is taken as it is: containers round it, and a
// decoder may drop a priming frame or two.
inline constexpr double kDurationTolerance = 1.0;

// The report's first line, "File: <name>", for the resolved file name.
QString file_line(const QString& file_name);

// Whether a tag's label (as the report would print it) reads as one of kReportLabels.
bool is_report_label(const QString& label);

// The report's lines in order, from the resolved file name, the probe, the loudness and the
// measures. Tags are untrusted text, so no line above the measures can be forged:
// - a tag value keeps its line breaks (LF, CR LF or CR), each line after the first indented by two
//   spaces;
// - in tag names, tag values and the probe's texts every control other than TAB (C0, DEL, C1
//   including NEL), U+2028, U+2029, the bidirectional overrides and isolates (U+202A to U+202E,
//   U+2066 to U+2069) and any unpaired surrogate becomes U+FFFD;
// - the file name shows LF and CR as "\n" and "\r", and the other characters above as U+FFFD;
// - a tag whose label would read as one of the report's own (kReportLabels; compared by their
//   Unicode confusables skeletons (UTS #39), without regard to case, width, invisible characters
//   or spacing, and up to a first colon or look-alike of one) is shown as "Tag <label>: ...".
// When the decoded length (metrics.decoded_seconds) and the header's duration differ by more than
// kDurationTolerance, the Duration line shows the decoded length and notes the header's claim.
// The lyrics, the last block, keep their text; there and in tag values a CR LF becomes a single
// LF, so that it is written as one platform line ending. Throws orv::Error BadProbeValue when a
// present probe member needed as a number does not parse.
QStringList build_report_lines(const QString& file_name, const ProbeInfo& probe,
                               const Loudness& loudness, const AnalysisMetrics& metrics);

// The lines joined by line feeds (none after the last), each line feed written as the platform's
// line ending (CR LF on Windows), encoded as UTF-8 without a byte-order mark.
QByteArray encode_report(const QStringList& lines, env::Os os);

}  // namespace orv::report
