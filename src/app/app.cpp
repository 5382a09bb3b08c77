#include "app/app.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <system_error>
#include <vector>

#include "app/accessibility.h"
#include "app/desktop.h"
#include "app/file_chooser.h"
#include "app/job.h"
#include "app/results_window.h"
#include "app/text_layout.h"
#include "app/theme.h"
#include "common/errors.h"
#include "controls/orv_meter.h"
#include "controls/palette.h"
#include "controls/rounded_button.h"
#include "controls/rounded_entry.h"
#include "controls/text_variable.h"
#include "controls/ui_font.h"
#include "env/env.h"
#include "pipeline/child_processes.h"

namespace orv::app {

namespace {

using controls::palette::kBackground;
using controls::palette::kText;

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
constexpr int kResultsCheckDelayMs = 250;  // after the last change of the path field

// The keys of the window's commands. Enter in the path field runs Create; Escape asks to stop a
// running job. The rounded buttons take no focus, so these are how the keyboard reaches them.
constexpr QKeyCombination kBrowseKey = Qt::CTRL | Qt::Key_O;
constexpr QKeyCombination kOpenFolderKey = Qt::CTRL | Qt::SHIFT | Qt::Key_O;
constexpr QKeyCombination kAboutKey{Qt::Key_F1};
constexpr QKeyCombination kResultsKey = Qt::CTRL | Qt::Key_R;
constexpr QKeyCombination kQuitKey = Qt::CTRL | Qt::Key_Q;
constexpr QKeyCombination kStopKey{Qt::Key_Escape};

// The key as the platform writes it ("Ctrl+O"; the Command sign on macOS).
QString key_text(QKeyCombination key) {
    return QKeySequence(key).toString(QKeySequence::NativeText);
}

// "Caption (key)", the tooltip of a button.
QString with_key(const QString& caption, const QString& key) {
    return QStringLiteral("%1 (%2)").arg(caption, key);
}

// The question box asked during a job, found again to change it when the job ends first.
const char* const kQuestionName = "orv_job_question";

// The Help menu's separator in the button outline colour: the style's own line is drawn from
// the window colour and all but vanishes on the dark background.
const char* const kMenuStyle =
    "QMenu::separator { height: 1px; background: #444444; margin: 4px 10px; }";

// Under a platform's own style (Windows') the menu bar and its menus are drawn light: a white
// strip across the dark window. Fusion draws them from the dark palette already.
QString native_menu_style() {
    return QStringLiteral(
               "QMenuBar { background: %1; color: %2; }"
               "QMenuBar::item { background: transparent; padding: 3px 8px; }"
               "QMenuBar::item:selected, QMenuBar::item:pressed { background: %3; }"
               "QMenu { background: %1; color: %2; border: 1px solid %4; }"
               "QMenu::item { padding: 4px 24px 4px 20px; }"
               "QMenu::item:selected { background: %3; }"
               "QMenu::item:disabled { color: %5; }")
        .arg(kBackground.name(), kText.name(), controls::palette::kButtonHover.name(),
             controls::palette::kButtonBorder.name(), QColor(0x80, 0x80, 0x80).name());
}

// "Segoe UI" 10 on Windows, "Helvetica" 14 elsewhere.
QFont normal_font() {
    return controls::ui_font(10, 14);
}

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

// Every hook a caller left empty is the real thing.
AppHooks with_defaults(AppHooks h) {
    if (!h.ensure_ffmpeg) h.ensure_ffmpeg = [] { return env::_ensure_ffmpeg(); };
    if (!h.open_url) h.open_url = open_url_with_system;
    if (!h.open_folder) h.open_folder = open_folder_with_system;
    if (!h.choose_file) {
        h.choose_file = [](QWidget* parent, const QString& title, const QString& dir,
                           const QString& filters) {
            return choose_existing_file(parent, title, dir, filters);
        };
    }
    if (h.logo_path.isEmpty()) h.logo_path = env::resource_path(QString::fromUtf8(env::ABOUT_IMG));
    if (!h.show_warning) {
        h.show_warning = [](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox::warning(parent, title, text);
        };
    }
    if (!h.show_error) {
        h.show_error = [](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox::critical(parent, title, text);
        };
    }
    if (!h.ask_question) {
        h.ask_question = [](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                            parent);
            box.setDefaultButton(QMessageBox::No);
            box.setObjectName(QString::fromLatin1(kQuestionName));
            return box.exec() == QMessageBox::Yes;
        };
    }
    return h;
}

}  // namespace

namespace {

// Escape pressed in a widget presses `button` instead.
class EscapePresses : public QObject {
  public:
    EscapePresses(QAbstractButton* button, QObject* parent) : QObject(parent), button_(button) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel) && button_ != nullptr) {
            button_->click();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QPointer<QAbstractButton> button_;
};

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
    : QMainWindow(parent), hooks_(with_defaults(std::move(hooks))) {
    install_accessibility();
    _setup_window();
    _build_menu();
    _build_ui();
    _fit_height();
    _add_shortcuts();
    _describe_controls();
    _prefill_from_argv(args);
    toggle_timer_ = new QTimer(this);
    toggle_timer_->setSingleShot(true);
    connect(toggle_timer_, &QTimer::timeout, this, &App::_status_tick);
    QCoreApplication::instance()->installEventFilter(this);
}

App::~App() {
    // A job still running is stopped and waited for; when the window was closed mid-job it is
    // already off the screen and the job already winding down.
    job_.reset();
    // About windows have no parent (they are not tied to this window's stacking), so they go here.
    for (const auto& about : about_windows_) delete about.data();
    delete results_.data();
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
    if (apply_theme().compare(QStringLiteral("Fusion"), Qt::CaseInsensitive) != 0) {
        menuBar()->setStyleSheet(native_menu_style());
    }
    setAcceptDrops(true);
}

void App::_build_menu() {
    // The normal font from the start rather than after the application font change reaches the
    // menu bar, so the window's height can be fitted to it at construction.
    menuBar()->setFont(normal_font());
    // "&View": Alt+V opens it. Results is checked again whenever the menu opens, so it is never
    // stale, and the key works whenever the item is enabled.
    view_ = menuBar()->addMenu(QStringLiteral("&View"));
    view_->setFont(normal_font());
    view_->setStyleSheet(QString::fromLatin1(kMenuStyle));
    view_->setTearOffEnabled(false);
    results_action_ = view_->addAction(QStringLiteral("Results"), this, &App::_show_results);
    results_action_->setShortcut(kResultsKey);
    results_action_->setEnabled(false);
    connect(view_, &QMenu::aboutToShow, this, &App::_update_results_action);
    // "&Help": Alt+H opens the menu (and no longer types an "h" into the field).
    help_ = menuBar()->addMenu(QStringLiteral("&Help"));
    help_->setFont(normal_font());
    help_->setStyleSheet(QString::fromLatin1(kMenuStyle));
    help_->setTearOffEnabled(false);
    help_->addAction(QStringLiteral("Check for Updates"), this,
                     [this] { _open_url(QString::fromUtf8(env::PROJECT_URL)); });
    help_->addAction(QStringLiteral("Support"), this,
                     [this] { _open_url(QString::fromUtf8(env::SUPPORT_URL)); });
    help_->addSeparator();
    QAction* about = help_->addAction(QStringLiteral("About"), this, &App::_show_about);
    // Shows the key beside the item. The window's own F1 (which, like the button, does nothing
    // during a job) does the work, so this one acts only inside the open menu and never competes.
    about->setShortcut(kAboutKey);
    about->setShortcutContext(Qt::WidgetShortcut);
}

void App::_build_ui() {
    auto* central = new QWidget(this);
    central->setAutoFillBackground(true);
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _add_title_row(column);
    _add_logo_row(column);
    _add_path_row(column);
    _add_info_row(column);
    _add_button_row(column);
    _add_status_row(column);
    const bool have_ffmpeg = hooks_.ensure_ffmpeg();
    if (have_ffmpeg) {
        _add_meter_row(column);
    } else {
        ffmpeg_dialog_ = fatal_ffmpeg_missing(this);
    }
    column->addStretch(1);
}

void App::_add_title_row(QVBoxLayout* column) {
    title_ = text_label(centralWidget(), QStringLiteral(u"Visualize Audio → PNG"),
                        controls::ui_font(18, 18, true), Qt::AlignCenter);
    column->addSpacing(18);
    column->addWidget(title_, 0, Qt::AlignHCenter);
    column->addSpacing(8);
}

void App::_add_logo_row(QVBoxLayout* column) {
    const QImage logo = read_picture(hooks_.logo_path);
    const QSize shown(logo.width() / kLogoDivisor, logo.height() / kLogoDivisor);
    if (logo.isNull() || shown.isEmpty()) return;
    logo_ = new PictureLabel(centralWidget(), logo, shown,
                             [this] { _open_url(QString::fromUtf8(env::WEBSITE_URL)); });
    name_logo(logo_);
    column->addWidget(logo_, 0, Qt::AlignHCenter);
    column->addSpacing(10);
}

void App::_add_path_row(QVBoxLayout* column) {
    path_var = new controls::TextVariable(this);
    controls::EntryOptions entry;
    entry.height = kEntryHeight;
    entry.radius = kEntryRadius;
    entry.font = normal_font();
    entry.font_set = true;
    path_input = new controls::RoundedEntry(centralWidget(), path_var, entry);
    // Drops go to the window, which takes the file's path rather than its URL text.
    path_input->line_edit()->setAcceptDrops(false);
    btn_browse = new controls::RoundedButton(
        centralWidget(), button(QStringLiteral(u"Browse…"), [this] { _browse(); }));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(kPad, 0, kPad, 0);
    row->setSpacing(0);
    row->addWidget(path_input, 1);
    row->addSpacing(kBrowseGap);
    row->addWidget(btn_browse);
    column->addSpacing(8);
    column->addLayout(row);
    column->addSpacing(4);
}

void App::_add_info_row(QVBoxLayout* column) {
    info_ = text_label(centralWidget(),
                       QStringLiteral("Results are saved next to the source audio (same folder). "
                                      "Overwrites the old pics/txt automatically."),
                       normal_font(), Qt::AlignCenter);
    // Too long for one line at 900 pixels with the larger fonts used off Windows; wrap, not clip.
    info_->setWordWrap(true);
    column->addSpacing(2);
    column->addLayout(padded_row(info_, kPad));
    column->addSpacing(10);
}

void App::_add_button_row(QVBoxLayout* column) {
    QWidget* central = centralWidget();
    btn_create = new controls::RoundedButton(
        central, button(QStringLiteral("Create"), [this] { _on_create(); }));
    btn_open = new controls::RoundedButton(
        central, button(QStringLiteral("Open Folder"), [this] { _open_folder(); }));
    btn_about = new controls::RoundedButton(
        central, button(QStringLiteral("About"), [this] { _show_about(); }));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2 * kButtonSide);
    row->addStretch(1);
    for (auto* b : {btn_create, btn_open, btn_about}) row->addWidget(b);
    row->addStretch(1);
    column->addLayout(row);
    column->addSpacing(6);
}

void App::_add_status_row(QVBoxLayout* column) {
    status_var = new controls::TextVariable(this);
    status_var->set(QStringLiteral("Ready."));
    status_ = new StatusLine(centralWidget());
    status_->setFont(normal_font());
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_->set_full_text(status_var->get());
    connect(status_var, &controls::TextVariable::changed, status_, &ElidedLabel::set_full_text);
    column->addSpacing(2);
    column->addLayout(padded_row(status_, kPad));
    column->addSpacing(6);
}

void App::_add_meter_row(QVBoxLayout* column) {
    controls::MeterOptions gauge;
    gauge.width = kWidth - 2 * kPad;
    gauge.height = kMeterHeight;
    gauge.radius = kMeterRadius;
    meter = new controls::OrvMeter(centralWidget(), gauge);
    column->addLayout(padded_row(meter, kPad, Qt::AlignLeft));
    column->addSpacing(4);
    QTimer::singleShot(kMeterSyncDelayMs, this, &App::_sync_meter);
}

void App::_add_shortcuts() {
    const auto add = [this](QKeyCombination key, auto command,
                            Qt::ShortcutContext context = Qt::WindowShortcut) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(context);
        connect(shortcut, &QShortcut::activated, this, command);
    };
    // A key does what a click on its button would: nothing while the button is disabled.
    const auto when_enabled = [](controls::RoundedButton* b) {
        return b->state() == controls::RoundedButton::State::Normal;
    };
    add(kBrowseKey, [this, when_enabled] {
        if (when_enabled(btn_browse)) _browse();
    });
    add(kOpenFolderKey, [this, when_enabled] {
        if (when_enabled(btn_open)) _open_folder();
    });
    add(kAboutKey, [this, when_enabled] {
        if (when_enabled(btn_about)) _show_about();
    });
    // From an About window too: it belongs to this window and closes with it.
    add(
        kQuitKey, [this] { close(); }, Qt::ApplicationShortcut);
    add(kStopKey, [this] { _ask_stop(); });
    connect(path_input->line_edit(), &QLineEdit::returnPressed, this, [this, when_enabled] {
        if (when_enabled(btn_create)) _on_create();
    });
}

void App::_describe_controls() {
    struct Described {
        QWidget* widget;
        QString name;     // what a screen reader calls it
        QString caption;  // what the tooltip calls it
        QString key;      // the key, or what a key does to it
        QString description;
    };
    std::vector<Described> parts = {
        {btn_browse, QStringLiteral("Browse"), QStringLiteral(u"Browse…"), key_text(kBrowseKey),
         QStringLiteral("Choose the audio file")},
        {btn_create, QStringLiteral("Create"), QStringLiteral("Create"), QStringLiteral("Enter"),
         QStringLiteral("Write the four images and the report of the audio file")},
        {btn_open, QStringLiteral("Open Folder"), QStringLiteral("Open Folder"),
         key_text(kOpenFolderKey), QStringLiteral("Show the folder that receives the results")},
        {btn_about, QStringLiteral("About"), QStringLiteral("About"), key_text(kAboutKey),
         QStringLiteral("About this program")},
    };
    if (meter != nullptr) {
        parts.push_back({meter, QStringLiteral("Progress"), QStringLiteral("Progress"),
                         key_text(kStopKey) + QStringLiteral(" stops a running job"),
                         QStringLiteral("Moves while a job runs")});
    }
    for (const Described& d : parts) {
        d.widget->setAccessibleName(d.name);
        d.widget->setAccessibleDescription(with_key(d.description, d.key));
        d.widget->setToolTip(with_key(d.caption, d.key));
    }
    QLineEdit* field = path_input->line_edit();
    field->setAccessibleName(QStringLiteral("Audio file"));
    field->setPlaceholderText(
        QStringLiteral("Type the path of an audio file, press %1, or drop a file here")
            .arg(key_text(kBrowseKey)));
    status_->setAccessibleDescription(QStringLiteral("Status"));
    // Once the field names another file, the last job's folder is no longer what Open Folder
    // opens.
    open_tip_ = btn_open->toolTip();
    connect(path_var, &controls::TextVariable::changed, btn_open,
            [this] { btn_open->setToolTip(open_tip_); });
    // Looked at once typing pauses, not at every key: a network path's folder can take seconds to
    // answer, and the window must not stall while the path is typed.
    results_check_ = new QTimer(this);
    results_check_->setSingleShot(true);
    results_check_->setInterval(kResultsCheckDelayMs);
    connect(results_check_, &QTimer::timeout, this, &App::_update_results_action);
    connect(path_var, &controls::TextVariable::changed, this, [this] {
        results_action_->setEnabled(false);
        results_check_->start();
    });
}

namespace {

// The height the window's layout gives its menu bar: what the bar asks for at that width, never
// below its minimum (Windows' style draws the bar a pixel taller than its size hint).
int _menu_bar_height(const QMenuBar* bar, int width) {
    int height = bar->heightForWidth(width);
    if (height < 0) height = bar->sizeHint().height();
    return std::max(height, bar->minimumSizeHint().height());
}

}  // namespace

void App::_fit_height() {
    _keep_on_screen(true);
}

int App::_rows_height(int width) const {
    // 900 x 320 is the floor. With the larger fonts used off Windows, the logo and a menu bar
    // inside the window, the rows need more height than that; clipping them would cut off the
    // meter, so the window starts (and stays) tall enough for all of them.
    QLayout* column = centralWidget()->layout();
    const int content = column->hasHeightForWidth() ? column->totalHeightForWidth(width)
                                                    : column->totalSizeHint().height();
    const int menu = menuBar()->isNativeMenuBar() ? 0 : _menu_bar_height(menuBar(), width);
    return std::max(kHeight, content + menu);
}

void App::_keep_on_screen(bool first) {
    // On a small screen at a high scale (1600 pixels at 200 %) the standard width would push
    // Browse... and the meter past the screen's edge: there the window takes the screen's free
    // width instead, and is as tall as its rows then need.
    QSize room(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QScreen* s = screen();
    if (s != nullptr) room = s->availableGeometry().size() - (frameGeometry().size() - size());
    const int w = std::min(kWidth, room.width());
    const QSize fitted(w, std::min(_rows_height(w), room.height()));
    setMinimumSize(fitted);
    if (first) {
        resize(fitted);
    } else if (width() > room.width() || height() > room.height()) {
        resize(size().boundedTo(room));
    }
    if (s == nullptr || !isVisible()) return;
    const QRect free = s->availableGeometry();
    const QRect frame = frameGeometry();
    const int dx = std::clamp(frame.left(), free.left(),
                              std::max(free.left(), free.right() - frame.width() + 1)) -
                   frame.left();
    const int dy = std::clamp(frame.top(), free.top(),
                              std::max(free.top(), free.bottom() - frame.height() + 1)) -
                   frame.top();
    if (dx != 0 || dy != 0) move(pos() + QPoint(dx, dy));
}

void App::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!screen_watched_ && windowHandle() != nullptr) {
        screen_watched_ = true;
        connect(windowHandle(), &QWindow::screenChanged, this, [this] { _keep_on_screen(false); });
    }
    _keep_on_screen(false);
}

void App::_prefill_from_argv(const QStringList& args) {
    if (!args.isEmpty() && !args.first().isEmpty() && QFileInfo::exists(args.first())) {
        path_var->set(args.first());
    }
}

void App::_open_url(const QString& url) {
    hooks_.open_url(url);
}

void App::_browse() {
    const QString title = QStringLiteral("Choose audio file");
    const QString filters = env::audio_filter_string();
    const QString chosen = hooks_.choose_file(this, title, QDir::homePath(), filters);
    if (!chosen.isEmpty()) path_var->set(QDir::toNativeSeparators(chosen));
}

void App::_open_folder() {
    const QString folder = folder_for_field(path_var->get());
    if (folder.isEmpty()) return;
    hooks_.open_folder(folder);
}

void App::_update_results_action() {
    // Not while a job runs (its outputs are being replaced): the buttons tell, as they are
    // disabled before the job exists.
    bool ready = !job_ && btn_create->state() == controls::RoundedButton::State::Normal;
    if (ready) {
        const QString path = path_from_field(path_var->get());
        ready = !path.isEmpty() && missing_outputs(results_paths(path)).isEmpty();
    }
    results_action_->setEnabled(ready);
}

void App::_show_results() {
    _update_results_action();
    if (!results_action_->isEnabled()) return;
    // One at a time: a new job's figures replace the old ones, and so does their memory.
    if (results_) results_->close();
    ResultsOptions options;
    options.open_folder = hooks_.open_folder;
    results_ = new ResultsWindow(results_paths(path_from_field(path_var->get())), options);
    results_->show();
    results_->raise();
    results_->activateWindow();
}

ResultsWindow* App::results_window() const {
    return results_.data();
}

void App::_show_about() {
    auto* about = new AboutDialog(hooks_.logo_path, [this](const QString& url) { _open_url(url); });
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
    const QString path = path_from_field(path_var->get());
    if (path.isEmpty()) {
        const QString title = QStringLiteral("Missing file");
        const QString text = QStringLiteral("Choose an audio file first.");
        hooks_.show_warning(this, title, text);
        return;
    }
    const QString name = pipeline::display_name(path, env::HOST_OS);
    // Disabled before the thread exists, so no second job can start.
    _set_running(true, QStringLiteral("Audio: ") + name);
    job_warnings_.clear();
    try {
        job_ = std::make_unique<WindowJob>(
            this, [this](const pipeline::JobEvent& event) { _on_job_event(event); }, path);
        ++job_serial_;
    } catch (const std::system_error& e) {
        // No thread to be had: say so rather than stay "running" for ever.
        _set_running(false, QStringLiteral("Error."));
        _show_error(QStringLiteral("Internal error: ") + QString::fromLocal8Bit(e.what()));
    }
}

void App::_on_job_event(const pipeline::JobEvent& event) {
    using Type = pipeline::JobEvent::Type;
    switch (event.type) {
        case Type::Started:
            // Once asked to stop, the line says so until the job has ended.
            if (!_stopping) _start_status_toggle(event.text);
            break;
        case Type::Status:
            if (!_stopping) _status(event.text);
            break;
        case Type::Warning:
            job_warnings_ << event.text;
            break;
        case Type::Finished:
            _stop_status_toggle(QStringLiteral("Done."));
            _set_running(false);
            _note_results(event.outputs, true);
            break;
        case Type::Failed:
            if (event.error == ErrorKind::Stopped) {
                // Asked for, so no error dialog; the files written so far stay.
                _stop_status_toggle(QStringLiteral("Stopped."));
                _set_running(false);
                _note_results(event.outputs, false);
                break;
            }
            _stop_status_toggle(QStringLiteral("Error."));
            _set_running(false);
            _note_results(event.outputs, false);
            _show_error(last_chars(event.text, kErrorTailChars));
            break;
    }
}

void App::_note_results(const QStringList& outputs, bool finished) {
    // Why the report lacks what a tool should have given: only the tooltip has room for it.
    const QString why = job_warnings_.join(QLatin1Char('\n'));
    job_warnings_.clear();
    if (outputs.isEmpty()) {
        if (!why.isEmpty()) status_->set_note(why);
        return;
    }
    const QString folder = QDir::toNativeSeparators(QFileInfo(outputs.first()).absolutePath());
    const QString note = finished ? QStringLiteral("Results are in %1").arg(folder)
                                  : QStringLiteral("Files written so far are in %1").arg(folder);
    status_->set_note(why.isEmpty() ? note : note + QLatin1Char('\n') + why);
    btn_open->setToolTip(open_tip_ + QLatin1Char('\n') + note);
}

void App::_ask_stop() {
    if (!job_ || _stopping) return;
    const quint64 asked_about = job_serial_;
    const bool yes = hooks_.ask_question(
        this, QStringLiteral("Stop"),
        QStringLiteral("Stop the running job? The images already written are kept."));
    // The job may have ended while the question was open: then the answer is about nothing.
    if (!yes || !job_ || job_serial_ != asked_about || _stopping) return;
    _stopping = true;
    // Not terminate_running_children: that is for the program's end and refuses every later child.
    job_->request_stop();
    _stop_status_toggle(QStringLiteral(u"Stopping…"));
}

void App::_take_file(const QString& path) {
    path_var->set(path);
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
    hooks_.show_error(this, QStringLiteral("Error"), text);
}

void App::_set_running(bool running, const QString& status) {
    if (running) {
        btn_open->setToolTip(open_tip_);
    } else {
        // The job has posted its last event: its thread is on its way out, so this is brief.
        job_.reset();
        _stopping = false;
        // A question about the job that has just ended says so, with one OK in place of Yes and
        // No, and stays until the user closes it: the key meant for it (Enter, Y, N, Escape) must
        // never reach the window, where Enter would run the job again.
        const auto questions = findChildren<QMessageBox*>(QString::fromLatin1(kQuestionName),
                                                          Qt::FindDirectChildrenOnly);
        for (QMessageBox* question : questions) {
            question->setIcon(QMessageBox::Information);
            question->setText(
                QStringLiteral("The job has already finished, so there is nothing left to stop."));
            question->setStandardButtons(QMessageBox::Ok);
            question->setDefaultButton(QMessageBox::Ok);
            QAbstractButton* ok = question->button(QMessageBox::Ok);
            ok->setFocus();
            // The box took its Escape button when it was shown, and that was No: Escape now
            // presses OK.
            question->installEventFilter(new EscapePresses(ok, question));
        }
    }
    const auto state =
        running ? controls::RoundedButton::State::Disabled : controls::RoundedButton::State::Normal;
    for (auto* b : {btn_browse, btn_create, btn_open, btn_about}) b->set_state(state);
    _update_results_action();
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
    status_->set_note({});
    status_->repaint();
}

void App::_sync_meter() {
    if (meter == nullptr) return;
    meter->resize(std::max(kMinMeterWidth, width() - 2 * kPad));
}

void App::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Outputs made or removed elsewhere (orv-cli, a file manager) while the window was away.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) _update_results_action();
}

void App::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    _sync_meter();
}

void App::closeEvent(QCloseEvent* event) {
    // Closing mid-job ends the program at once: the job is told to stop now, while the window
    // goes; the window's owner then waits for it (a fraction of a second, every temporary file
    // removed) before the program ends. The FFmpeg tool it may be running ends at once.
    if (job_) {
        job_->request_stop();
        pipeline::terminate_running_children();
    }
    // About windows and the results window live as long as the main window.
    for (const auto& about : about_windows_) {
        if (about) about->close();
    }
    if (results_) results_->close();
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
    _take_file(path);
    event->acceptProposedAction();
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FileOpen && watched == QCoreApplication::instance()) {
        const QString file = static_cast<QFileOpenEvent*>(event)->file();
        if (!file.isEmpty()) {
            _take_file(QDir::toNativeSeparators(file));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace orv::app
