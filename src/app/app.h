#pragma once
// The main window: title, logo, path field with Browse, the information line, Create / Open Folder
// / About, the status line and the progress meter, plus the View and Help menus. It also runs the
// start-up FFmpeg gate while it builds itself. View > Results opens the results window of the
// file in the field once its five outputs exist; nothing opens it on its own.
//
// Threads: everything here runs on the UI thread. A job thread may only reach the window through
// calls posted to the UI event queue (QMetaObject::invokeMethod with Qt::QueuedConnection).

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/dialogs.h"
#include "app/text_layout.h"
#include "pipeline/job.h"

class QAction;
class QLabel;
class QMenu;
class QMimeData;
class QTimer;
class QVBoxLayout;

namespace orv::controls {
class OrvMeter;
class RoundedButton;
class RoundedEntry;
class TextVariable;
}  // namespace orv::controls

namespace orv::app {

class ResultsWindow;
class WindowJob;

// What the window asks of the outside world. Every empty member falls back to the real thing, so
// tests replace only what they need (no browser, file manager or file dialog ever opens in a test).
struct AppHooks {
    std::function<bool()> ensure_ffmpeg;              // default: env::_ensure_ffmpeg
    UrlOpener open_url;                               // default: the system's web browser
    std::function<void(const QString&)> open_folder;  // default: the system's file manager
    // The open-file dialog: (parent, title, start folder, filters) -> chosen path or empty.
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)> choose_file;
    QString logo_path;  // default: resource_path(ABOUT_IMG)
    // Modal message boxes over the window: (parent, title, text). Default: QMessageBox.
    std::function<void(QWidget*, const QString&, const QString&)> show_warning;
    std::function<void(QWidget*, const QString&, const QString&)> show_error;
    // A modal yes/no question over the window: (parent, title, text) -> yes. Default: QMessageBox.
    std::function<bool(QWidget*, const QString&, const QString&)> ask_question;
};

class App : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr int kPad = 14;  // outer margin of the window's rows, pixels
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 320;

    // args: the command-line arguments without the program name.
    explicit App(const QStringList& args, AppHooks hooks = {}, QWidget* parent = nullptr);
    ~App() override;

    // The window's parts. Owned by the window; meter is null when the FFmpeg gate failed.
    controls::TextVariable* path_var = nullptr;
    controls::RoundedEntry* path_input = nullptr;
    controls::RoundedButton* btn_browse = nullptr;
    controls::RoundedButton* btn_create = nullptr;
    controls::RoundedButton* btn_open = nullptr;
    controls::RoundedButton* btn_about = nullptr;
    controls::TextVariable* status_var = nullptr;
    controls::OrvMeter* meter = nullptr;

    QLabel* title_label() const { return title_; }
    PictureLabel* logo_label() const { return logo_; }  // null without a readable logo
    QLabel* info_label() const { return info_; }
    // Shows status_var, shortened to its width; the whole text is in its tooltip then.
    ElidedLabel* status_label() const { return status_; }
    QMenu* help_menu() const { return help_; }
    QMenu* view_menu() const { return view_; }
    // View > Results (Ctrl+R): enabled while no job runs and the field's file has all five outputs
    // (looked at a quarter of a second after the field last changed, when a job ends, when the
    // menu opens and when the window comes to the front).
    QAction* results_action() const { return results_action_; }
    // The results window opened from here, while it is open.
    ResultsWindow* results_window() const;
    FfmpegMissingDialog* ffmpeg_dialog() const { return ffmpeg_dialog_; }
    // About windows still open.
    QList<AboutDialog*> about_windows() const;

    // Whether a job started here has not yet posted its end; whether the status alternates.
    bool job_running() const { return job_ != nullptr; }
    bool status_toggle_running() const { return _toggle_running; }
    // Whether the running job was asked to stop and has not ended yet.
    bool stopping() const { return _stopping; }

  protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Files the desktop hands to the running program ("Open with" on macOS) fill the field.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Tests drive the window through its buttons and job events; this gives them the commands.
    friend class AppTester;

    void _browse();
    void _open_folder();
    void _show_about();
    // Opens the results window of the field's file, in place of one opened before.
    void _show_results();
    // Whether Results can open anything now: no job, and the five outputs there.
    void _update_results_action();
    // Escape during a job: asks, and on yes stops the job but keeps the window. The job's own
    // stop token ends its child processes; the process stays able to start new ones.
    void _ask_stop();
    // A file dropped or handed over by the desktop replaces the field's text.
    void _take_file(const QString& path);
    // Names the folder that received a job's files in the status line's and Open Folder's
    // tooltips; finished tells whether the job ran to its end.
    void _note_results(const QStringList& outputs, bool finished);
    // The Create command: warns about a blank field, else enters the running state and starts the
    // job, which the window owns (app/job.h).
    void _on_create();
    // Everything a job tells the window arrives here, on the UI thread, in order.
    void _on_job_event(const pipeline::JobEvent& event);
    // The status alternation while a job runs: base_msg and "Working…" every 3 s.
    void _start_status_toggle(const QString& base_msg);
    void _stop_status_toggle(const QString& final_msg);
    void _status_tick();
    // The error dialog of a failed job.
    void _show_error(const QString& text);
    // Buttons disabled and the meter sweeping while running; status shown when not empty.
    void _set_running(bool running, const QString& status = {});
    // Shows msg in the status line and redraws it at once.
    void _status(const QString& msg);
    // Keeps the meter as wide as the window less the margins.
    void _sync_meter();

    void _setup_window();
    void _build_menu();
    void _build_ui();
    QWidget* _build_central();
    void _add_title_row(QVBoxLayout* column);
    void _add_logo_row(QVBoxLayout* column);
    void _add_path_row(QVBoxLayout* column);
    void _add_info_row(QVBoxLayout* column);
    void _add_button_row(QVBoxLayout* column);
    void _add_status_row(QVBoxLayout* column);
    void _add_meter_row(QVBoxLayout* column);
    void _add_shortcuts();
    void _describe_controls();
    void _fit_height();
    // The height the rows need at a width, never below the floor.
    int _rows_height(int width) const;
    // Keeps the window within its screen's free area; first: the size it starts with.
    void _keep_on_screen(bool first);
    void _prefill_from_argv(const QStringList& args);
    void _open_url(const QString& url);

    AppHooks hooks_;
    QLabel* title_ = nullptr;
    PictureLabel* logo_ = nullptr;
    QLabel* info_ = nullptr;
    ElidedLabel* status_ = nullptr;
    QMenu* help_ = nullptr;
    QMenu* view_ = nullptr;
    QAction* results_action_ = nullptr;
    QPointer<ResultsWindow> results_;
    QTimer* results_check_ = nullptr;  // looks for the outputs once the field rests
    FfmpegMissingDialog* ffmpeg_dialog_ = nullptr;
    QList<QPointer<AboutDialog>> about_windows_;
    QString open_tip_;  // Open Folder's tooltip without a job's folder
    bool screen_watched_ = false;

    bool _toggle_running = false;
    bool _stopping = false;
    bool _toggle_state = false;
    QString toggle_base_;
    QTimer* toggle_timer_ = nullptr;
    // The running job; null when idle. Stopped and waited for when it is let go.
    std::unique_ptr<WindowJob> job_;
    quint64 job_serial_ = 0;    // which job a stop question was about
    QStringList job_warnings_;  // the running job's warnings, for the status tooltip
};

// The first local file (not a folder) among dropped data, in the platform's notation; empty when
// there is none.
QString dropped_file(const QMimeData* data);

}  // namespace orv::app
