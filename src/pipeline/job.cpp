#include "pipeline/job.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "audio/decode.h"
#include "common/output_file.h"
#include "common/stop.h"
#include "env/env.h"
#include "pipeline/file_identity.h"
#include "pipeline/paths.h"
#include "pipeline/report.h"

namespace orv::pipeline {
namespace {

// The report's children on a thread of their own, beside the analysis; stopped with the job, and
// stopped and joined however the job ends.
class ReportChildren {
  public:
    // Throws std::system_error when no thread can be had, which fails the job.
    ReportChildren(const JobPaths& paths, std::stop_token job_stop)
        : paths_(paths),
          thread_([this](std::stop_token stop) { run(std::move(stop)); }, std::move(job_stop)) {}
    ReportChildren(const ReportChildren&) = delete;
    ReportChildren& operator=(const ReportChildren&) = delete;

    ReportInputs get() {
        thread_.join();
        if (error_) std::rethrow_exception(error_);
        return std::move(*inputs_);
    }

  private:
    void run(std::stop_token stop) {
        try {
            inputs_ = gather_report_inputs(paths_, std::move(stop));
        } catch (...) {
            error_ = std::current_exception();
        }
    }

    const JobPaths& paths_;
    std::optional<ReportInputs> inputs_;
    std::exception_ptr error_;
    env::Thread thread_;  // last: joined before the members it uses go away
};

[[noreturn]] void throw_changed(const JobPaths& paths) {
    throw Error(ErrorKind::Unreadable,
                "'" + paths.name.toStdString() +
                    "': the file changed while it was analysed (it was replaced, rewritten or "
                    "removed), so its measures and its report could mix two files. No report was "
                    "written; run again once it stays the same.");
}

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
        // Before anything reads it: what the report's facts must still be true of at the end.
        const std::optional<FileIdentity> identity = file_identity(paths.audio);
        check_outputs(paths, options.inputs);
        {
            std::vector<std::filesystem::path> keep{QFileInfo(paths.audio).filesystemFilePath()};
            for (const QString& input : options.inputs)
                keep.push_back(QFileInfo(input).filesystemFilePath());
            remove_stale_temp_files(QFileInfo(paths.folder).filesystemFilePath(), keep);
        }
        // The probe and the loudness pass need nothing from the analysis, so they run beside it;
        // the report is still written after the images.
        ReportChildren children(paths, options.stop);
        std::mutex outputs_mutex;
        const StageHooks hooks{
            .log =
                [&](const QString& text) { tell({.type = JobEvent::Type::Status, .text = text}); },
            .progress = options.progress,
            // On the PNG writer's thread.
            .wrote =
                [&](const QString& path) {
                    const std::lock_guard lock(outputs_mutex);
                    result.outputs << path;
                },
            .stop = options.stop,
        };
        result.metrics = analyze(paths, hooks);
        const ReportInputs inputs = children.get();
        for (const QString& warning : inputs.warnings) {
            result.warnings << warning;
            tell({.type = JobEvent::Type::Warning, .text = warning});
        }
        throw_if_stopped(options.stop);
        if (identity && file_identity(paths.audio) != identity) throw_changed(paths);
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

namespace {

// Jobs whose thread has not yet returned from run_job, process-wide; for the tests.
std::atomic<int> g_unfinished_jobs{0};

}  // namespace

Job::Job(QString audio_path, JobSink sink, JobOptions options) {
    std::stop_token outer_stop = options.stop;
    ++g_unfinished_jobs;
    try {
        thread_ = env::Thread(
            [this, path = std::move(audio_path), sink = std::move(sink),
             options = std::move(options)](std::stop_token stop) mutable {
                options.stop = std::move(stop);
                result_ = run_job(path, sink, options);
                finished_ = true;
                --g_unfinished_jobs;
            },
            std::move(outer_stop));
    } catch (...) {
        --g_unfinished_jobs;
        throw;
    }
}

Job::~Job() {
    thread_.request_stop();
    thread_.join();
}

void Job::request_stop() noexcept {
    thread_.request_stop();
}

bool Job::stop_requested() const noexcept {
    return thread_.stop_requested();
}

bool Job::finished() const noexcept {
    return finished_.load();
}

const JobResult& Job::wait() {
    thread_.join();
    return result_;
}

int unfinished_jobs() {
    return g_unfinished_jobs.load();
}

}  // namespace orv::pipeline
