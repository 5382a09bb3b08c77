#include "pipeline/report.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "common/errors.h"
#include "common/output_file.h"
#include "env/env.h"
#include "pipeline/child_processes.h"
#include "pipeline/paths.h"

namespace orv::pipeline {

void refuse_audio_named_like_report(const JobPaths& paths) {
    const QString& name = paths.name;
    if (report::has_report_extension(name, env::HOST_OS)) {
        throw Error(ErrorKind::WouldOverwrite,
                    "'" + name.toStdString() +
                        "' has the extension .txt, which the report itself uses: its "
                        "report would replace it. Choose an audio file; this one was "
                        "left untouched.");
    }
}

namespace {

[[noreturn]] void throw_cancelled() {
    throw Error(ErrorKind::Stopped, "The report was stopped.");
}

struct ProbeRun {
    report::ProbeInfo info;
    bool stopped = false;
    QString failure;  // why the probe gave nothing; empty when it answered
    bool timed_out = false;
};

// Generous bounds on the two tools. The probe reads headers only; a megabyte of tags is already
// extreme, so 64 MB of JSON means a tool gone wrong. The loudness pass decodes the whole file,
// far faster than real time: it may take the audio's own length, plus a margin, and only the end
// of what it prints (the summary) is read.
constexpr qsizetype kMaxProbeOutput = qsizetype{64} << 20;
constexpr std::chrono::seconds kLoudnessMargin{120};
constexpr std::chrono::hours kMaxLoudnessTime{24};
constexpr qsizetype kLoudnessTail = qsizetype{1} << 20;
// When the probe gives no duration: a file plays at least a second for every 8 kB it holds
// (64 kbit/s), which overstates the length of almost every real file.
constexpr double kBytesPerSecondFloor = 8000.0;

// A tool that cannot be started would leave the report without its facts, and must never pass
// for a report written in full.
void require_started(const ChildRun& run, const QString& tool) {
    if (run.started) return;
    throw Error(ErrorKind::NotFound, "FFmpeg's tool '" +
                                         QDir::toNativeSeparators(tool).toStdString() +
                                         "' could not be started (" + run.error.toStdString() +
                                         "), so no report was written.");
}

ProbeRun run_probe(const QString& ffprobe, const QString& resolved_audio, std::stop_token stop,
                   std::chrono::milliseconds time_limit) {
    const ChildRun run = run_child(ffprobe, probe_arguments(resolved_audio), stop,
                                   {.time_limit = time_limit, .max_output = kMaxProbeOutput});
    if (stop.stop_requested()) return {{}, true};
    require_started(run, ffprobe);
    // Any failure of the probe only leaves its lines out of the report; the user hears why.
    if (!run.exited_normally || run.exit_code != 0) {
        return {{}, false, child_failure(QStringLiteral("ffprobe"), run), run.timed_out};
    }
    return {report::parse_probe_output(run.standard_output), false};
}

std::chrono::milliseconds loudness_time_limit(const QString& resolved_audio,
                                              const report::ProbeInfo& probe) {
    double seconds = static_cast<double>(QFileInfo(resolved_audio).size()) / kBytesPerSecondFloor;
    try {
        if (const QJsonValue d = probe.format.value(QStringLiteral("duration"));
            report::json_present(d)) {
            seconds = std::max(seconds, report::json_real_number(d, "Duration"));
        }
    } catch (const Error&) {
        // The report itself will say what is wrong with the duration.
    }
    const double limit_s = std::min(seconds + static_cast<double>(kLoudnessMargin.count()),
                                    std::chrono::duration<double>(kMaxLoudnessTime).count());
    return std::chrono::milliseconds(static_cast<std::int64_t>(limit_s * 1000.0));
}

// The channel count of an audio stream that names no channel layout; nullopt otherwise.
std::optional<int> unnamed_channels(const report::ProbeInfo& probe) {
    const QJsonValue layout = probe.stream.value(QStringLiteral("channel_layout"));
    if (layout.isString() && !layout.toString().trimmed().isEmpty()) return std::nullopt;
    try {
        const QJsonValue channels = probe.stream.value(QStringLiteral("channels"));
        if (!report::json_present(channels)) return std::nullopt;
        const qint64 n = report::json_whole_number(channels, "Channel count");
        if (n < 1 || n > report::kMaxEqualWeightChannels) return std::nullopt;
        return static_cast<int>(n);
    } catch (const Error&) {
        return std::nullopt;  // the report itself tells what is wrong with it
    }
}

report::Loudness run_loudness(const QString& ffmpeg, const QString& resolved_audio,
                              const report::ProbeInfo& probe, std::stop_token stop,
                              QStringList& warnings) {
    const auto pass = [&](std::optional<int> channels) {
        return run_child(ffmpeg, loudness_arguments(resolved_audio, channels), stop,
                         {.time_limit = loudness_time_limit(resolved_audio, probe),
                          .error_tail = kLoudnessTail});
    };
    // For a stream without a layout FFmpeg guesses one from the count alone: 3 channels as 2.1,
    // 5 as 4.1, 16 as hexadecagonal, so one channel is left out as LFE or others weigh as
    // surround, a measure of a layout the file never claimed; from 9 channels on it mostly finds
    // none and cannot start. Beyond mono and stereo (whose guesses weigh every channel alike),
    // the channels are weighed equally from the start.
    // An FFmpeg built without the channelmap filter (the one shipped for Windows) cannot weigh
    // them equally; its own guess is then better than no measure.
    const std::optional<int> unnamed = unnamed_channels(probe);
    std::vector<std::optional<int>> tries{std::nullopt};
    if (unnamed) tries.insert(*unnamed > 2 ? tries.begin() : tries.end(), unnamed);
    ChildRun run;
    for (const std::optional<int>& channels : tries) {
        run = pass(channels);
        if (stop.stop_requested()) throw_cancelled();
        require_started(run, ffmpeg);
        if (run.timed_out || (run.exited_normally && run.exit_code == 0)) break;
    }
    const QString what = QStringLiteral("The loudness pass (ffmpeg)");
    // A pass that failed may still have printed a summary, of nothing (-70 LUFS): no measure.
    if (run.timed_out || !run.exited_normally || run.exit_code != 0) {
        warnings << child_failure(what, run);
        return {report::Loudness::Kind::CouldNotMeasure, {}, {}};
    }
    report::Loudness loudness = report::read_loudness(run.standard_error);
    if (loudness.summaries > 1) {
        warnings << what + QStringLiteral(
                               " measured the stream in %1 parts, as its sample rate or "
                               "channels change part-way; no part stands for the whole")
                               .arg(loudness.summaries);
    } else if (loudness.kind != report::Loudness::Kind::Measured) {
        warnings << what + QStringLiteral(" printed no integrated loudness");
    }
    return loudness;
}

}  // namespace

QStringList probe_arguments(const QString& resolved_audio) {
    return {QStringLiteral("-v"),
            QStringLiteral("quiet"),
            QStringLiteral("-print_format"),
            QString::fromLatin1(report::kProbePrintFormat),
            QStringLiteral("-show_format"),
            QStringLiteral("-show_streams"),
            QStringLiteral("-show_entries"),
            QStringLiteral("stream=codec_name,codec_long_name,profile,codec_type,channels,"
                           "channel_layout,sample_rate,bits_per_sample,bit_rate"),
            resolved_audio};
}

QStringList loudness_arguments(const QString& resolved_audio, std::optional<int> unnamed_channels) {
    // -af on the first audio stream (the one -filter_complex would take) rather than
    // -filter_complex: ffmpeg builds a complex graph once before the run and prints that empty
    // graph's summary too, where a simple one prints one summary per part of the stream.
    QString filter = QStringLiteral("ebur128=framelog=verbose");
    if (unnamed_channels) {
        // channelmap only names the channels (swr, which every other way goes through, refuses a
        // stream without a layout).
        QStringList map;
        for (int i = 0; i < *unnamed_channels; ++i) map << QString::number(i);
        filter.prepend(
            QStringLiteral("channelmap=map=%1:channel_layout=%2,")
                .arg(map.join(QLatin1Char('|')), report::equal_weight_layout(*unnamed_channels)));
    }
    return {QStringLiteral("-i"),    resolved_audio,         QStringLiteral("-map"),
            QStringLiteral("0:a:0"), QStringLiteral("-af"),  filter,
            QStringLiteral("-f"),    QStringLiteral("null"), QStringLiteral("-")};
}

ReportInputs gather_report_inputs(const JobPaths& paths, std::stop_token stop,
                                  std::chrono::milliseconds probe_time_limit) {
    refuse_audio_named_like_report(paths);
    // Looked up for every job: tools removed since the program started are an error, not a report
    // without their lines.
    const std::optional<env::FfmpegTools> tools = env::ffmpeg_tools();
    if (!tools) {
        throw Error(ErrorKind::NotFound,
                    ("FFmpeg's " + env::missing_tools_subject(env::missing_ffmpeg_tools()) +
                     " not found beside the program or on the search path (PATH), so no report "
                     "was written.")
                        .toStdString());
    }

    // The probe first: its duration sets the loudness pass's time limit. Both run beside the
    // analysis, so the order costs the job nothing.
    ProbeRun probed = run_probe(tools->ffprobe, paths.audio, stop, probe_time_limit);
    if (probed.stopped) throw_cancelled();
    ReportInputs inputs;
    inputs.probe = std::move(probed.info);
    if (!probed.failure.isEmpty()) inputs.warnings << probed.failure;
    if (probed.timed_out) {
        inputs.probe_gap_line =
            QStringLiteral("Probe: (did not finish within %1 s)")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(probe_time_limit).count());
    }
    inputs.loudness = run_loudness(tools->ffmpeg, paths.audio, inputs.probe, stop, inputs.warnings);
    return inputs;
}

QString write_report(const JobPaths& paths, const ReportInputs& inputs,
                     const report::AnalysisMetrics& metrics) {
    refuse_audio_named_like_report(paths);
    QStringList lines =
        report::build_report_lines(paths.name, inputs.probe, inputs.loudness, metrics);
    // Where the probe's lines would be, right below "File:".
    if (!inputs.probe_gap_line.isEmpty()) lines.insert(1, inputs.probe_gap_line);
    const QByteArray text = report::encode_report(lines, env::HOST_OS);

    const QString& out = paths.report;
    // A report name that is a link to the audio file must not be written through.
    std::error_code ec;
    if (std::filesystem::equivalent(QFileInfo(out).filesystemFilePath(),
                                    QFileInfo(paths.audio).filesystemFilePath(), ec)) {
        throw Error(ErrorKind::WouldOverwrite, "The report '" + out.toStdString() +
                                                   "' is the audio file itself (a link to it); "
                                                   "it was left untouched.");
    }

    // Written beside and renamed over the old report, so a failure never leaves half a report and
    // a link at the report's name is replaced, never written through.
    OutputFile file(QFileInfo(out).filesystemFilePath(), "report");
    file.write(text.constData(), static_cast<std::size_t>(text.size()));
    file.commit();
    return out;
}

QString write_metadata_txt(const QString& audio_path, const report::AnalysisMetrics& metrics) {
    const JobPaths paths = resolve_job_paths(audio_path);
    return write_report(paths, gather_report_inputs(paths), metrics);
}

}  // namespace orv::pipeline
