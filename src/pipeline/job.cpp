#include "pipeline/job.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include "audio/decode.h"
#include "env/env.h"
#include "pipeline/paths.h"
#include "pipeline/report.h"

namespace orv::pipeline {
namespace {

// The report's children on a thread of their own, stopped and joined however the job ends. When no
// thread can be had they run on the job's thread when their result is asked for.
class ReportChildren {
  public:
    // The job's stop reaches the children too.
    ReportChildren(const JobPaths& paths, std::stop_token job_stop)
        : paths_(paths), forward_(std::move(job_stop), [this] { stop_.request_stop(); }) {
        try {
            thread_ = std::jthread([this] { run(stop_.get_token()); });
        } catch (const std::system_error&) {
            // Run later, on the job's thread.
        }
    }
    ReportChildren(const ReportChildren&) = delete;
    ReportChildren& operator=(const ReportChildren&) = delete;

    ~ReportChildren() {
        if (!thread_.joinable()) return;
        stop_.request_stop();
        thread_.join();
    }

    ReportInputs get() {
        if (thread_.joinable()) {
            thread_.join();
        } else if (!inputs_ && !error_) {
            run(stop_.get_token());
        }
        if (error_) std::rethrow_exception(error_);
        return std::move(*inputs_);
    }

  private:
    void run(std::stop_token stop) {
        try {
            inputs_ = gather_report_inputs(paths_, stop);
        } catch (...) {
            error_ = std::current_exception();
        }
    }

    const JobPaths& paths_;
    std::stop_source stop_;
    std::stop_callback<std::function<void()>> forward_;
    std::optional<ReportInputs> inputs_;
    std::exception_ptr error_;
    std::jthread thread_;  // last: joined before the members it uses go away
};

std::string shown(const QString& path) {
    return QDir::toNativeSeparators(path).toStdString();
}

bool same_file(const QString& a, const QString& b) {
    std::error_code ec;
    return std::filesystem::equivalent(QFileInfo(a).filesystemFilePath(),
                                       QFileInfo(b).filesystemFilePath(), ec);
}

// Before anything is written: an output name may hold an earlier output (replaced, as promised)
// or a link (the link is replaced, never its target), but never someone's audio, a folder, or a
// file this run reads.
void check_outputs(const JobPaths& paths, const QStringList& inputs) {
    refuse_audio_named_like_report(paths);
    for (const QString& out : paths.outputs()) {
        std::error_code ec;
        const auto type =
            std::filesystem::symlink_status(QFileInfo(out).filesystemFilePath(), ec).type();
        if (ec || type == std::filesystem::file_type::not_found ||
            type == std::filesystem::file_type::symlink) {
            continue;
        }
        const auto refuse = [&](const std::string& what) {
            throw Error(ErrorKind::WouldOverwrite,
                        "'" + shown(out) + "' " + what +
                            ", so the job would replace it. Nothing was written; move or rename it "
                            "and run again.");
        };
        if (type == std::filesystem::file_type::directory) refuse("is a folder");
        if (type != std::filesystem::file_type::regular) refuse("is not a regular file");
        if (same_file(out, paths.audio)) refuse("is the audio file itself");
        for (const QString& input : inputs) {
            if (same_file(out, input)) refuse("is one of the files this run reads");
        }
        if (audio::has_audio_stream(out.toStdString())) refuse("holds audio");
    }
}

}  // namespace

JobResult run_job(const QString& audio_path, const JobSink& sink, const JobOptions& options) {
    const auto tell = [&](JobEvent event) {
        if (sink) sink(event);
    };
    JobResult result;
    result.file = audio_path;
    tell({.type = JobEvent::Type::Started,
          .text = QStringLiteral("Audio: ") + display_name(audio_path, env::HOST_OS)});
    // The figures' large buffers go back at the end of every job, failed ones too.
    const ReleaseBuffersOnExit release;
    try {
        const JobPaths paths = resolve_job_paths(audio_path, options.out_dir);
        check_outputs(paths, options.inputs);
        // The probe and the loudness pass need nothing from the analysis, so they run beside it;
        // the report is still written after the images.
        ReportChildren children(paths, options.stop);
        const StageHooks hooks{
            .log =
                [&](const QString& text) { tell({.type = JobEvent::Type::Status, .text = text}); },
            .progress = options.progress,
            .wrote = [&](const QString& path) { result.outputs << path; },
            .stop = options.stop,
        };
        result.metrics = analyze(paths, hooks);
        const ReportInputs inputs = children.get();
        if (inputs.loudness.kind == report::Loudness::Kind::Measured) {
            bool ok = false;
            const double lufs = inputs.loudness.value.toDouble(&ok);
            if (ok && std::isfinite(lufs)) result.loudness_lufs = lufs;
        }
        result.loudness_range_lu = inputs.loudness.loudness_range_lu;
        result.outputs << write_report(paths, inputs, *result.metrics);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        result.error = error_report(error);
        result.error_kind = error_kind(error);
        tell({.type = JobEvent::Type::Failed,
              .text = QString::fromStdString(*result.error),
              .outputs = result.outputs,
              .error = result.error_kind});
        return result;
    }
    tell({.type = JobEvent::Type::Finished, .outputs = result.outputs});
    return result;
}

}  // namespace orv::pipeline
