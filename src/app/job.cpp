#include "app/job.h"

#include <QMetaObject>
#include <atomic>
#include <future>
#include <stop_token>

#include "app/app.h"
#include "env/errors.h"
#include "pipeline/analyze.h"
#include "pipeline/report.h"

namespace orv::app {
namespace {

std::atomic<int> g_running_jobs{0};

}  // namespace

JobTicket::JobTicket() {
    ++g_running_jobs;
}

JobTicket::~JobTicket() {
    if (live_) --g_running_jobs;
}

void JobLink::post(std::function<void(App&)> fn) {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return;
    App* window = window_;
    QMetaObject::invokeMethod(
        window, [window, fn = std::move(fn)] { fn(*window); }, Qt::QueuedConnection);
}

void JobLink::detach_window() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
}

int running_jobs() {
    return g_running_jobs.load();
}

void run_job(JobTicket ticket, const std::shared_ptr<JobLink>& link, const QString& path,
             const QString& name) {
    const JobTicket held = std::move(ticket);
    link->post([base = QStringLiteral("Audio: ") + name](App& w) { w._start_status_toggle(base); });
    try {
        // The probe and the loudness pass need nothing from the analysis, so they run beside it;
        // the report is still written after the images, as if the stages ran one after the other.
        std::stop_source stop;
        auto inputs =
            std::async(std::launch::async, pipeline::gather_report_inputs, path, stop.get_token());
        struct StopOnFailure {
            std::stop_source& stop;
            std::future<pipeline::ReportInputs>& inputs;
            ~StopOnFailure() {
                if (!inputs.valid()) return;
                stop.request_stop();
                inputs.wait();
            }
        } stop_on_failure{stop, inputs};

        const pipeline::AnalysisMetrics metrics = pipeline::analyze(
            path,
            [&link](const QString& text) { link->post([text](App& w) { w._status(text); }); });
        pipeline::write_report(inputs.get(), metrics);
        link->post([](App& w) {
            w._stop_status_toggle(QStringLiteral("Done."));
            w._set_running(false);
        });
    } catch (...) {
        const QString report = QString::fromStdString(orv::error_report(std::current_exception()));
        link->post([](App& w) {
            w._stop_status_toggle(QStringLiteral("Error."));
            w._set_running(false);
        });
        link->post([tail = last_chars(report, kErrorTailChars)](App& w) { w._show_error(tail); });
    }
}

QString display_name(const QString& path, env::Os os) {
    QString p = path;
    if (os == env::Os::Windows) p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? p : parts.last();
}

QString last_chars(const QString& text, int n) {
    qsizetype start = text.size();
    for (int taken = 0; taken < n && start > 0; ++taken) {
        --start;
        // A surrogate pair is one character.
        if (start > 0 && text[start].isLowSurrogate() && text[start - 1].isHighSurrogate()) --start;
    }
    return text.mid(start);
}

}  // namespace orv::app
