#pragma once
// The report's lines and bytes, from the probe, the loudness and the measures. Pure and
// thread-safe, so every platform's branch runs in the tests on any host.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "env/env.h"
#include "report/loudness.h"
#include "report/metrics.h"
#include "report/probe_json.h"

namespace orv::report {

// The report's lines in order, from the resolved file name, the probe, the loudness and the
// measures. Tags are untrusted text, so no line above the measures can be forged:
// - a tag value keeps its line breaks (LF, CR LF or CR), each line after the first indented by two
//   spaces;
// - in tag names, tag values and the probe's texts every control other than TAB (C0, DEL, C1
//   including NEL), U+2028, U+2029, the bidirectional overrides and isolates (U+202A to U+202E,
//   U+2066 to U+2069) and any unpaired surrogate becomes U+FFFD;
// - the file name shows LF and CR as "\n" and "\r", and the other characters above as U+FFFD.
// The lyrics, the last block, keep their text; there and in tag values a CR LF becomes a single
// LF, so that it is written as one platform line ending. Throws orv::Error BadProbeValue when a
// present probe member needed as a number does not parse.
QStringList build_report_lines(const QString& file_name, const ProbeInfo& probe,
                               const Loudness& loudness, const AnalysisMetrics& metrics);

// The lines joined by line feeds (none after the last), each line feed written as the platform's
// line ending (CR LF on Windows), encoded as UTF-8 without a byte-order mark.
QByteArray encode_report(const QStringList& lines, env::Os os);

}  // namespace orv::report
