#pragma once
// The report's lines and bytes, from the probe, the loudness and the measures. Pure and
// thread-safe, so every platform's branch runs in the tests on any host.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "env/env.h"
#include "pipeline/loudness.h"
#include "pipeline/metrics.h"
#include "pipeline/probe_json.h"

namespace orv::pipeline {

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
