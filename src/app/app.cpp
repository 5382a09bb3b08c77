#include "app/app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <system_error>
#include <thread>

#include "app/desktop.h"
#include "app/theme.h"
#include "controls/orv_meter.h"
#include "controls/rounded_button.h"
#include "controls/rounded_entry.h"
#include "controls/text_variable.h"
#include "controls/ui_font.h"
#include "env/env.h"
#include "env/errors.h"
#include "pipeline/child_processes.h"

namespace orv::app {

namespace {

const QColor kBackground(0x0f, 0x0f, 0x0f);
const QColor kText(0xff, 0xff, 0xff);

// Pixel sizes of the layout.
constexpr int kEntryHeight = 36;
constexpr int kEntryRadius = 14;
constexpr int kBrowseGap = 8;
constexpr int kButtonSide = 6;  // space on both sides of each button in the button row
constexpr int kMeterHeight = 26;
constexpr int kMeterRadius = 13;
constexpr int kMinMeterWidth = 100;
constexpr int kMeterSyncDelayMs = 50;
constexpr int kLogoDivisor = 6;
constexpr int kStatusToggleMs = 3000;

// A button with the defaults of the rounded button and the given caption and command.
controls::ButtonOptions button(const QString& text, std::function<void()> command) {
    controls::ButtonOptions o;
    o.text = text;
    o.command = std::move(command);
    return o;
}

QLabel* text_label(QWidget* parent, const QString& text, const QFont& font, Qt::Alignment align) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(align);
    return label;
}

// A row of the main column holding `w`, with `side` pixels free left and right.
QHBoxLayout* padded_row(QWidget* w, int side, Qt::Alignment align = {}) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(side, 0, side, 0);
    row->setSpacing(0);
    row->addWidget(w, 0, align);
    return row;
}

}  // namespace

QString dropped_file(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isDir()) continue;
        return QDir::toNativeSeparators(path);
    }
    return {};
}

App::App(const QStringList& args, AppHooks hooks, QWidget* parent)
    : QMainWindow(parent), hooks_(std::move(hooks)) {
    _setup_window();
    _build_menu();
    _build_ui();
    _fit_height();
    _prefill_from_argv(args);
    toggle_timer_ = new QTimer(this);
    toggle_timer_->setSingleShot(true);
    connect(toggle_timer_, &QTimer::timeout, this, &App::_status_tick);
}

App::~App() {
    if (job_) job_->detach_window();
    // About windows have no parent (they are not tied to this window's stacking), so they go here.
    for (const auto& about : about_windows_) delete about.data();
}

void App::_setup_window() {
    setWindowTitle(QString::fromUtf8(env::APP_TITLE));
    resize(kWidth, kHeight);
    setMinimumSize(kWidth, kHeight);
    QPalette p = palette();
    p.setColor(QPalette::Window, kBackground);
    p.setColor(QPalette::WindowText, kText);
    setPalette(p);
    setAutoFillBackground(true);
    apply_theme();
    setAcceptDrops(true);
}

void App::_build_menu() {
    // The normal font from the start rather than after the application font change reaches the
    // menu bar, so the window's height can be fitted to it at construction.
    menuBar()->setFont(controls::ui_font(10, 14));
    help_ = menuBar()->addMenu(QStringLiteral("Help"));
    help_->setFont(controls::ui_font(10, 14));
    help_->setTearOffEnabled(false);
    help_->addAction(QStringLiteral("Check for Updates"), this,
                     [this] { _open_url(QString::fromUtf8(env::PROJECT_URL)); });
    help_->addAction(QStringLiteral("Support"), this,
                     [this] { _open_url(QString::fromUtf8(env::SUPPORT_URL)); });
    help_->addSeparator();
    help_->addAction(QStringLiteral("About"), this, &App::_show_about);
}

void App::_build_ui() {
    auto* central = new QWidget(this);
    central->setAutoFillBackground(true);
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const QFont normal = controls::ui_font(10, 14);

    title_ = text_label(central, QStringLiteral(u"Visualize Audio → PNG"),
                        controls::ui_font(18, 18, true), Qt::AlignCenter);
    column->addSpacing(18);
    column->addWidget(title_, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    const QString logo_path = hooks_.logo_path.isEmpty()
                                  ? env::resource_path(QString::fromUtf8(env::ABOUT_IMG))
                                  : hooks_.logo_path;
    const QImage logo = load_picture_divided(logo_path, kLogoDivisor);
    if (!logo.isNull()) {
        auto* label =
            new PressLabel(central, [this] { _open_url(QString::fromUtf8(env::WEBSITE_URL)); });
        label->setPixmap(QPixmap::fromImage(logo));
        logo_ = label;
        column->addWidget(logo_, 0, Qt::AlignHCenter);
        column->addSpacing(10);
    }

    path_var = new controls::TextVariable(this);
    controls::EntryOptions entry;
    entry.height = kEntryHeight;
    entry.radius = kEntryRadius;
    entry.font = normal;
    entry.font_set = true;
    path_input = new controls::RoundedEntry(central, path_var, entry);
    // Drops go to the window, which takes the file's path rather than its URL text.
    path_input->line_edit()->setAcceptDrops(false);
    btn_browse = new controls::RoundedButton(
        central, button(QStringLiteral(u"Browse…"), [this] { _browse(); }));
    auto* path_row = new QHBoxLayout;
    path_row->setContentsMargins(kPad, 0, kPad, 0);
    path_row->setSpacing(0);
    path_row->addWidget(path_input, 1);
    path_row->addSpacing(kBrowseGap);
    path_row->addWidget(btn_browse);
    column->addSpacing(8);
    column->addLayout(path_row);
    column->addSpacing(4);

    info_ = text_label(central,
                       QStringLiteral("Results are saved next to the source audio (same folder). "
                                      "Overwrites the old pics/txt automatically."),
                       normal, Qt::AlignCenter);
    // Too long for one line at 900 pixels with the larger fonts used off Windows; wrap, not clip.
    info_->setWordWrap(true);
    column->addSpacing(2);
    column->addLayout(padded_row(info_, kPad));
    column->addSpacing(10);

    btn_create = new controls::RoundedButton(
        central, button(QStringLiteral("Create"), [this] { _on_create(); }));
    btn_open = new controls::RoundedButton(
        central, button(QStringLiteral("Open Folder"), [this] { _open_folder(); }));
    btn_about = new controls::RoundedButton(
        central, button(QStringLiteral("About"), [this] { _show_about(); }));
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(2 * kButtonSide);
    buttons->addStretch(1);
    for (auto* b : {btn_create, btn_open, btn_about}) buttons->addWidget(b);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addSpacing(6);

    status_var = new controls::TextVariable(this);
    status_var->set(QStringLiteral("Ready."));
    status_ = text_label(central, status_var->get(), normal, Qt::AlignLeft | Qt::AlignVCenter);
    connect(status_var, &controls::TextVariable::changed, status_, &QLabel::setText);
    column->addSpacing(2);
    column->addLayout(padded_row(status_, kPad));
    column->addSpacing(6);

    const bool have_ffmpeg = hooks_.ensure_ffmpeg ? hooks_.ensure_ffmpeg() : env::_ensure_ffmpeg();
    if (!have_ffmpeg) {
        ffmpeg_dialog_ = fatal_ffmpeg_missing(this);
        column->addStretch(1);
        return;
    }

    controls::MeterOptions gauge;
    gauge.width = kWidth - 2 * kPad;
    gauge.height = kMeterHeight;
    gauge.radius = kMeterRadius;
    meter = new controls::OrvMeter(central, gauge);
    column->addLayout(padded_row(meter, kPad, Qt::AlignLeft));
    column->addSpacing(4);
    column->addStretch(1);
    QTimer::singleShot(kMeterSyncDelayMs, this, &App::_sync_meter);
}

void App::_fit_height() {
    // 900 x 320 is the floor. With the larger fonts used off Windows, the logo and a menu bar
    // inside the window, the rows need more height than that; clipping them would cut off the
    // meter, so the window starts (and stays) tall enough for all of them.
    QLayout* column = centralWidget()->layout();
    const int content = column->hasHeightForWidth() ? column->totalHeightForWidth(kWidth)
                                                    : column->totalSizeHint().height();
    const int menu = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
    const int height = std::max(kHeight, content + menu);
    setMinimumSize(kWidth, height);
    resize(kWidth, height);
}

void App::_prefill_from_argv(const QStringList& args) {
    if (!args.isEmpty() && !args.first().isEmpty() && QFileInfo::exists(args.first())) {
        path_var->set(args.first());
    }
}

void App::_open_url(const QString& url) {
    if (hooks_.open_url) {
        hooks_.open_url(url);
    } else {
        open_url_with_system(url);
    }
}

void App::_browse() {
    const QString title = QStringLiteral("Choose audio file");
    const QString filters = env::audio_filter_string();
    const QString chosen =
        hooks_.choose_file ? hooks_.choose_file(this, title, QDir::homePath(), filters)
                           : QFileDialog::getOpenFileName(this, title, QDir::homePath(), filters);
    if (!chosen.isEmpty()) path_var->set(QDir::toNativeSeparators(chosen));
}

void App::_open_folder() {
    const QString folder = folder_for_field(path_var->get());
    if (folder.isEmpty()) return;
    if (hooks_.open_folder) {
        hooks_.open_folder(folder);
    } else {
        open_folder_with_system(folder);
    }
}

void App::_show_about() {
    const QString logo_path = hooks_.logo_path.isEmpty()
                                  ? env::resource_path(QString::fromUtf8(env::ABOUT_IMG))
                                  : hooks_.logo_path;
    auto* about = new AboutDialog(logo_path, [this](const QString& url) { _open_url(url); });
    about_windows_.removeAll(nullptr);
    about_windows_.append(about);
    about->show();
}

QList<AboutDialog*> App::about_windows() const {
    QList<AboutDialog*> open;
    for (const auto& about : about_windows_) {
        if (about) open.append(about.data());
    }
    return open;
}

void App::_on_create() {
    if (job_) return;  // one job at a time; the disabled buttons already ensure it
    const QString path = path_var->get().trimmed();
    if (path.isEmpty()) {
        const QString title = QStringLiteral("Missing file");
        const QString text = QStringLiteral("Choose an audio file first.");
        if (hooks_.show_warning) {
            hooks_.show_warning(this, title, text);
        } else {
            QMessageBox::warning(this, title, text);
        }
        return;
    }
    const QString name = display_name(path, env::HOST_OS);
    // Disabled before the thread exists, so no second job can start.
    _set_running(true, QStringLiteral("Audio: ") + name);
    job_ = std::make_shared<JobLink>(this);
    try {
        std::thread([ticket = JobTicket(), link = job_, path, name]() mutable {
            run_job(std::move(ticket), link, path, name);
        }).detach();
    } catch (const std::system_error& e) {
        // No thread to be had: say so rather than stay "running" for ever.
        _set_running(false, QStringLiteral("Error."));
        _show_error(QString::fromStdString(orv::error_kind(e) + ": " + e.what()));
    }
}

void App::_start_status_toggle(const QString& base_msg) {
    toggle_base_ = base_msg;
    _toggle_running = true;
    _toggle_state = true;
    _status_tick();
}

void App::_status_tick() {
    if (!_toggle_running) return;
    _status(_toggle_state ? toggle_base_ : QStringLiteral("Working…"));
    _toggle_state = !_toggle_state;
    // One timer, restarted: a tick left over from an earlier job cannot run beside this one's.
    toggle_timer_->start(kStatusToggleMs);
}

void App::_stop_status_toggle(const QString& final_msg) {
    _toggle_running = false;
    _status(final_msg);
}

void App::_show_error(const QString& text) {
    if (hooks_.show_error) {
        hooks_.show_error(this, QStringLiteral("Error"), text);
    } else {
        QMessageBox::critical(this, QStringLiteral("Error"), text);
    }
}

void App::_set_running(bool running, const QString& status) {
    if (!running) job_.reset();
    const auto state =
        running ? controls::RoundedButton::State::Disabled : controls::RoundedButton::State::Normal;
    for (auto* b : {btn_browse, btn_create, btn_open, btn_about}) b->set_state(state);
    if (meter != nullptr) {
        if (running) {
            meter->start(2200);
        } else {
            meter->stop();
        }
    }
    if (!status.isEmpty()) _status(status);
}

void App::_status(const QString& msg) {
    status_var->set(msg);
    status_->repaint();
}

void App::_sync_meter() {
    if (meter == nullptr) return;
    meter->resize(std::max(kMinMeterWidth, width() - 2 * kPad));
}

void App::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    _sync_meter();
}

void App::closeEvent(QCloseEvent* event) {
    // Closing mid-job ends the program at once: the FFmpeg tool the job may be running must not
    // go on using the CPU after it.
    if (job_) pipeline::terminate_running_children();
    // About windows live as long as the main window.
    for (const auto& about : about_windows_) {
        if (about) about->close();
    }
    QMainWindow::closeEvent(event);
}

void App::dragEnterEvent(QDragEnterEvent* event) {
    if (!dropped_file(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void App::dropEvent(QDropEvent* event) {
    const QString path = dropped_file(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    path_var->set(path);
    event->acceptProposedAction();
}

}  // namespace orv::app
