/*
 * Builds the window that shows a finished job's figures and report, and finds out beforehand which
 * outputs are missing. The constructor sets the look, then builds the widgets, adds the shortcuts
 * and fills in the report. One index ties a figure to its tab, caption, title, image and
 * Ctrl+digit key, so those arrays must keep the same order. Text for the readout line comes from
 * the shown figure, either by its signal while the pointer moves or by a direct question when the
 * tab changes; an empty readout gives way to the hint.
 */
#include "app/results_window.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/accessibility.h"
#include "app/desktop.h"
#include "app/figure_view.h"
#include "app/text_layout.h"
#include "app/theme.h"
#include "controls/palette.h"
#include "controls/rounded_button.h"
#include "controls/ui_font.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orv::app {

namespace {

constexpr int kPad = 14;
constexpr int kReportHeight = 220;  // the report's share of the window at first, pixels

// Keys beyond the figure's own (+, -, 0, the arrows; figure_view.h).
constexpr QKeyCombination kOpenFolderKey = Qt::CTRL | Qt::SHIFT | Qt::Key_O;
constexpr QKeyCombination kCloseKey = Qt::CTRL | Qt::Key_W;
constexpr QKeyCombination kQuitKey = Qt::CTRL | Qt::Key_Q;

// The tabs and the report in the window's colours, with rounded corners where they fit. Each is
// set on its own widget, not on the window: a style sheet on the window would take the palette
// from the labels and the rounded button under the platform's own style (Windows).
const char* const kTabsStyle =
    "QTabWidget::pane { border: 1px solid #2a2a2a; border-radius: 8px; top: -1px;"
    "  background: #0f0f0f; }"
    "QTabBar::tab { background: #1e1e1e; color: #ffffff; border: 1px solid #444444;"
    "  border-bottom: none; border-top-left-radius: 8px; border-top-right-radius: 8px;"
    "  padding: 6px 14px; margin-right: 4px; }"
    "QTabBar::tab:hover { background: #2a2a2a; }"
    "QTabBar::tab:selected { background: #333333; }";
// The scroll bars are children of the report, so its sheet styles them as well. Zero-sized
// add-line and sub-line remove the arrow buttons, and the minimum handle lengths keep the handle
// large enough to grab in a long report.
const char* const kReportStyle =
    "QPlainTextEdit { background: #181818; color: #ffffff; border: 1px solid #2a2a2a;"
    "  border-radius: 10px; padding: 6px; selection-background-color: #7c3aed;"
    "  selection-color: #ffffff; }"
    "QScrollBar { background: #181818; border: none; margin: 0; }"
    "QScrollBar:vertical { width: 12px; }"
    "QScrollBar:horizontal { height: 12px; }"
    "QScrollBar::handle { background: #444444; border-radius: 5px; margin: 2px; }"
    "QScrollBar::handle:vertical { min-height: 24px; }"
    "QScrollBar::handle:horizontal { min-width: 24px; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }";

QString hint_text() {
    return QStringLiteral(
        "Point at a figure to read it. + and - zoom (Ctrl+wheel too), 0 fits, the arrow keys or "
        "dragging move.");
}

QString key_text(QKeyCombination key) {
    return QKeySequence(key).toString(QKeySequence::NativeText);
}

}  // namespace

pipeline::JobPaths results_paths(const QString& audio_path) {
    return pipeline::job_paths(pipeline::resolve_lenient(audio_path));
}

// A folder with an output's name counts as missing, since isFile is false for it. An empty list
// means the window has everything to show.
QStringList missing_outputs(const pipeline::JobPaths& paths) {
    QStringList missing;
    for (const QString& output : paths.outputs()) {
        if (!QFileInfo(output).isFile()) missing << output;
    }
    return missing;
}

QString missing_outputs_text(const QString& user_path, const QStringList& missing) {
    QString text = QStringLiteral("No results to show for %1: missing ")
                       .arg(QDir::toNativeSeparators(user_path));
    // The paths are appended after the arg call, so a "%1" inside a file name stays as it is.
    QStringList names;
    for (const QString& m : missing) names << QDir::toNativeSeparators(m);
    text += names.join(QStringLiteral(", "));
    text += QStringLiteral(
        ".\nCreate them first: open the file in orv and press Create, or run "
        "orv-cli on it.");
    return text;
}

const std::array<QString, 4>& ResultsWindow::captions() {
    static const std::array<QString, 4> kCaptions = {
        QStringLiteral("Waveform"), QStringLiteral("Spectrogram (linear)"),
        QStringLiteral("Spectrogram (log)"), QStringLiteral("Dynamics")};
    return kCaptions;
}

const std::array<QString, 4>& ResultsWindow::titles() {
    // As each figure's own title reads.
    static const std::array<QString, 4> kTitles = {
        QStringLiteral("Waveform"), QStringLiteral("Spectrogram (Linear Hz)"),
        QStringLiteral("Spectrogram (Log Scale)"),
        QStringLiteral("Dynamics Over Time (RMS Energy)")};
    return kTitles;
}

ResultsWindow::ResultsWindow(const pipeline::JobPaths& paths, ResultsOptions options,
                             QWidget* parent)
    : QWidget(parent, Qt::Window), paths_(paths), options_(std::move(options)) {
    install_accessibility();
    // Opened on its own by `orv --results`, it sets the look the main window would have set.
    apply_theme();
    // The button and the shortcut call open_folder without testing it, and calling an empty
    // std::function throws, so the default is filled in here.
    if (!options_.open_folder) options_.open_folder = open_folder_with_system;
    // Closing gives the pictures' memory back at once.
    setAttribute(Qt::WA_DeleteOnClose);
    // Both values go into one arg call, which replaces them in a single pass: a file name
    // containing "%2" is not expanded again.
    setWindowTitle(
        QStringLiteral(u"%1 — Results — %2").arg(paths_.name, QString::fromUtf8(env::APP_TITLE)));
    QPalette p = palette();
    p.setColor(QPalette::Window, controls::palette::kBackground);
    p.setColor(QPalette::WindowText, controls::palette::kText);
    setPalette(p);
    setAutoFillBackground(true);
    setFont(controls::ui_font(10, 14));
    // _build comes first: _load_report writes into the report widget that it creates.
    _build();
    _add_keys();
    _load_report();

    QSize size(kWidth, kHeight);
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        // At most nine tenths of the free screen area, but the minimum wins below: 800 x 500 free
        // gives 720 x 450, which is then raised to 720 x 480.
        size = size.boundedTo(s->availableGeometry().size() * 0.9);
    }
    setMinimumSize(kMinWidth, kMinHeight);
    resize(size.expandedTo(minimumSize()));
}

ResultsWindow::~ResultsWindow() {
    // The views are child widgets, deleted by QWidget's destructor only after this body has run.
    // They are told to release first, so that the trim below has freed memory to hand back.
    for (FigureView* figure : figures_) figure->release();
#if defined(__GLIBC__)
    // glibc keeps freed blocks of this size for the next ones unless told: the pictures' memory
    // goes back to the system when the window closes, not at some later allocation.
    malloc_trim(0);
#endif
}

// Every widget made here has a parent that leads up to this window, which therefore deletes them;
// the member pointers only refer to them.
void ResultsWindow::_build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPad, kPad, kPad, kPad);
    column->setSpacing(0);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(10);

    auto* top = new QWidget(splitter);
    auto* top_column = new QVBoxLayout(top);
    top_column->setContentsMargins(0, 0, 0, 0);
    top_column->setSpacing(6);
    tabs_ = new QTabWidget(top);
    tabs_->setStyleSheet(QString::fromLatin1(kTabsStyle));
    tabs_->setDocumentMode(false);
    tabs_->tabBar()->setExpanding(false);
    for (std::size_t i = 0; i < figures_.size(); ++i) {
        const pipeline::Image image = pipeline::kImages[i];
        auto* view = new FigureView(tabs_, titles()[i], paths_.image(image));
        figures_[i] = view;
        tabs_->addTab(view, captions()[i]);
        // Index 0 gives Ctrl+1. _add_keys works out the same keys, so the two must change together
        // or the tooltip names the wrong one.
        const auto key = Qt::CTRL | Qt::Key(Qt::Key_1 + static_cast<int>(i));
        tabs_->setTabToolTip(static_cast<int>(i),
                             QStringLiteral("%1 (%2)").arg(titles()[i], key_text(key)));
        connect(view, &FigureView::readout_changed, this, &ResultsWindow::_show_readout);
    }
    // Connected after the tabs are added: the first addTab already changes the current index, and
    // _select would then use readout_ while it is still null. Qt reports -1 when no tab is left,
    // which is no index into figures_.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0) _select(index);
    });
    top_column->addWidget(tabs_, 1);

    readout_ = new StatusLine(top);
    readout_->setAccessibleDescription(QStringLiteral("Readout"));
    readout_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    readout_->set_full_text(hint_text());
    top_column->addWidget(readout_);

    auto* bottom = new QWidget(splitter);
    auto* bottom_column = new QVBoxLayout(bottom);
    bottom_column->setContentsMargins(0, 0, 0, 0);
    bottom_column->setSpacing(8);
    report_ = new QPlainTextEdit(bottom);
    report_->setStyleSheet(QString::fromLatin1(kReportStyle));
    report_->setReadOnly(true);
    // Tab leaves it for the figure, as in any read-only text.
    report_->setTabChangesFocus(true);
    report_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Long lines scroll sideways, so the report keeps its own line breaks.
    report_->setLineWrapMode(QPlainTextEdit::NoWrap);
    report_->setAccessibleName(QStringLiteral("Report"));
    bottom_column->addWidget(report_, 1);

    controls::ButtonOptions open;
    open.text = QStringLiteral("Open Folder");
    open.command = [this] { options_.open_folder(paths_.folder); };
    open_ = new controls::RoundedButton(bottom, open);
    open_->setAccessibleName(QStringLiteral("Open Folder"));
    const QString tip = QStringLiteral("Open Folder (%1)").arg(key_text(kOpenFolderKey));
    open_->setToolTip(tip + QLatin1Char('\n') + QDir::toNativeSeparators(paths_.folder));
    open_->setAccessibleDescription(QStringLiteral("Show the folder that holds these results (%1)")
                                        .arg(key_text(kOpenFolderKey)));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(open_);
    bottom_column->addLayout(row);

    splitter->addWidget(top);
    splitter->addWidget(bottom);
    // Extra height goes to the figures when the window grows, and the report keeps its own. The
    // sizes below start at 640 and 220; the splitter adapts them to the height it really gets.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({kHeight - kReportHeight, kReportHeight});
    column->addWidget(splitter);
    // The figure's own keys need the focus, so the first one has it from the start.
    figures_[0]->setFocus();
}

// A QShortcut with this window as parent works wherever the focus is inside the window, the report
// included. The shortcuts are deleted with the window, so the captured this does not outlive it.
void ResultsWindow::_add_keys() {
    const auto add = [this](QKeyCombination key, auto command) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, command);
    };
    for (int i = 0; i < static_cast<int>(figures_.size()); ++i) {
        // Goes through currentChanged to _select, which moves the focus too. For the tab already
        // shown the index does not change, so nothing happens.
        add(Qt::CTRL | Qt::Key(Qt::Key_1 + i), [this, i] { tabs_->setCurrentIndex(i); });
    }
    add(kOpenFolderKey, [this] { options_.open_folder(paths_.folder); });
    add(kCloseKey, [this] { close(); });
    add(QKeyCombination(Qt::Key_Escape), [this] { close(); });
    // Only closes this window; the program ends because it was the last one open.
    if (options_.quit_key) add(kQuitKey, [this] { close(); });
}

void ResultsWindow::_load_report() {
    QFile file(paths_.report);
    // Only a plain file: a pipe named like the report could block for ever.
    if (!QFileInfo(paths_.report).isFile() || !file.open(QIODevice::ReadOnly)) {
        report_->setPlainText(QStringLiteral("The report %1 could not be read.")
                                  .arg(QDir::toNativeSeparators(paths_.report)));
        return;
    }
    // Reads at most 4 MiB, so a huge file cannot fill the memory or stall the window. A file of
    // exactly that size is at its end and gets no note.
    const QByteArray bytes = file.read(kMaxReportBytes);
    QString text = QString::fromUtf8(bytes);
    if (!file.atEnd()) text += QStringLiteral(u"\n… (the rest of the report is not shown)");
    report_->setPlainText(text);
}

FigureView* ResultsWindow::current_figure() const {
    return qobject_cast<FigureView*>(tabs_->currentWidget());
}

// A tab can change by key while the pointer rests over the figure area, with no mouse movement to
// trigger a readout. The new figure is therefore asked directly, with the cursor's position in its
// own coordinates.
void ResultsWindow::_select(int index) {
    FigureView* view = figures_[static_cast<std::size_t>(index)];
    view->setFocus();
    readout_->set_full_text(
        view->underMouse() ? view->readout_for(view->mapFromGlobal(QCursor::pos())) : hint_text());
}

void ResultsWindow::_show_readout(const QString& text) {
    // Drops a signal from a figure whose tab is not shown, which would otherwise overwrite the
    // current one's readout. sender() is only set while a signal is being delivered, so a plain
    // call to this method does nothing.
    if (sender() != current_figure()) return;
    readout_->set_full_text(text.isEmpty() ? hint_text() : text);
}

}  // namespace orv::app
