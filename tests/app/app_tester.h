#pragma once
// The window's private commands, for the tests only.

#include <QTimer>
#include <memory>

#include "app/app.h"
#include "app/job.h"

namespace orv::app {

class AppTester {
  public:
    static void set_running(App& app, bool running, const QString& status = {}) {
        app._set_running(running, status);
    }
    static void show_about(App& app) { app._show_about(); }
    static void deliver(App& app, const pipeline::JobEvent& event) { app._on_job_event(event); }
    // The status alternation's next tick, as its timer would run it; false when none is due.
    static bool run_due_status_tick(App& app) {
        if (!app.toggle_timer_->isActive()) return false;
        app.toggle_timer_->stop();
        app._status_tick();
        return true;
    }
    static int status_tick_interval_ms(const App& app) { return app.toggle_timer_->interval(); }
    // The window in the running state with a job that runs nowhere: its events come only from
    // deliver, and the returned token shows whether the window asked it to stop.
    static std::stop_token start_fake_job(App& app, const QString& path) {
        app._set_running(true, "Audio: " + path);
        app.job_ = std::make_unique<WindowJob>(&app, [](const pipeline::JobEvent&) {});
        ++app.job_serial_;
        return app.job_->stop_token();
    }
};

}  // namespace orv::app
