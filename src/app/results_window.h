#pragma once
// The results window of one audio file: its four figures as tabs, each fitted to the window and
// read under the pointer (app/figure_view.h), the readout line under them, and the report as
// text that can be selected and copied, with Open Folder. Opened from the main window's View
// menu, or by `orv --results FILE`; never by a job on its own.
//
// The figures' pictures (about 90 MB for the four) are decoded once, when their tab is first
// shown, and freed with the window: it deletes itself when closed.
//
// UI thread only.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>

#include "pipeline/paths.h"

class QLabel;
class QPlainTextEdit;
class QTabWidget;

namespace orv::controls {
class RoundedButton;
}

namespace orv::app {

class ElidedLabel;
class FigureView;

// The outputs a job on the file at `audio_path` writes (pipeline::job_paths), whether or not the
// file itself is still there. A path as typed in the window goes through path_from_field first.
pipeline::JobPaths results_paths(const QString& audio_path);
// The outputs of `paths` that are not there as files, by their full paths, in writing order.
QStringList missing_outputs(const pipeline::JobPaths& paths);
// What `orv --results` says when outputs are missing: names the audio file and each missing one.
QString missing_outputs_text(const QString& user_path, const QStringList& missing);

struct ResultsOptions {
    // Opens a folder in the file manager (default: the system's).
    std::function<void(const QString&)> open_folder;
    // Ctrl+Q closes this window too: for `orv --results`, where it is the program's only window
    // (beside the main window, Ctrl+Q is the main window's).
    bool quit_key = false;
};

class ResultsWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 1200;
    static constexpr int kHeight = 860;
    static constexpr int kMinWidth = 720;
    static constexpr int kMinHeight = 480;
    // A report longer than this is shown up to here: the program's own are a few kilobytes.
    static constexpr qint64 kMaxReportBytes = 4 * 1024 * 1024;

    ResultsWindow(const pipeline::JobPaths& paths, ResultsOptions options = {},
                  QWidget* parent = nullptr);
    ~ResultsWindow() override;

    // The figures in tab order: waveform, linear and log spectrogram, dynamics.
    FigureView* figure(int index) const { return figures_[static_cast<std::size_t>(index)]; }
    FigureView* current_figure() const;
    QTabWidget* tabs() const { return tabs_; }
    ElidedLabel* readout_line() const { return readout_; }
    QPlainTextEdit* report_view() const { return report_; }
    controls::RoundedButton* open_button() const { return open_; }
    const pipeline::JobPaths& paths() const { return paths_; }

    // The tab captions and the figures' own titles (their accessible names).
    static const std::array<QString, 4>& captions();
    static const std::array<QString, 4>& titles();

  private:
    void _build();
    void _add_keys();
    void _load_report();
    void _show_readout(const QString& text);
    void _select(int index);

    pipeline::JobPaths paths_;
    ResultsOptions options_;
    QTabWidget* tabs_ = nullptr;
    std::array<FigureView*, 4> figures_{};
    ElidedLabel* readout_ = nullptr;
    QPlainTextEdit* report_ = nullptr;
    controls::RoundedButton* open_ = nullptr;
};

}  // namespace orv::app
