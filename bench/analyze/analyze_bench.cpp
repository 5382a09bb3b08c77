// Times the whole analysis stage on one file and prints one line of key=value fields:
// total_s, images_s (rendering and encoding the four figures), maxrss_mb. With --memory it also
// prints, for each step, the peak resident memory reached by the time the step ended.
// The images land in a temporary folder beside a symbolic link to the file.
#include <sys/resource.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/analyze.h"

namespace {

long peak_rss_mb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool memory = argc == 3 && std::string(argv[2]) == "--memory";
    if (argc != 2 && !memory) {
        std::fprintf(stderr, "usage: analyze_bench FILE [--memory]\n");
        return 2;
    }
    QTemporaryDir out;
    // A copy, not a link: a link is resolved and the images would land beside the original.
    const QString copy =
        out.path() + "/bench" + QFileInfo(QString::fromLocal8Bit(argv[1])).suffix().prepend('.');
    if (!QFile::copy(QString::fromLocal8Bit(argv[1]), copy)) {
        std::fprintf(stderr, "cannot copy %s\n", argv[1]);
        return 1;
    }

    // Seconds spent in each step, from the progress reports' timestamps.
    std::map<std::string, double> step_s;
    std::vector<std::pair<std::string, long>> peak_after;  // step, peak resident MB when it ended
    std::string current;
    QElapsedTimer clock;
    qint64 last_ns = 0;
    clock.start();
    const auto on_step = [&](std::string_view step, double) {
        const qint64 now = clock.nsecsElapsed();
        if (!current.empty()) {
            step_s[current] += static_cast<double>(now - last_ns) / 1e9;
            peak_after.emplace_back(current, peak_rss_mb());
        }
        current = std::string(step);
        last_ns = now;
    };
    orv::pipeline::analyze(orv::pipeline::resolve_job_paths(copy),
                           orv::pipeline::StageHooks{.progress = on_step});
    const double total = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    // Each image step also covers what runs before the next report. The analysis rides along with
    // the decoding, so decode_s covers both; the spectrum step is what finishes them.
    const double images = step_s["waveform"] + step_s["linear spectrogram"] +
                          step_s["log spectrogram"] + step_s["dynamics"];
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("total_s=%.3f images_s=%.3f decode_s=%.3f spectrum_s=%.3f maxrss_mb=%ld\n", total,
                images, step_s["decoding"], step_s["spectrum"], ru.ru_maxrss / 1024);
    if (memory) {
        for (const auto& [step, mb] : peak_after)
            std::printf("  peak after %-20s %5ld MB\n", step.c_str(), mb);
    }
    return 0;
}
