// Reads a probe document with N tags and builds the report's lines from it, against the floor of
// Qt parsing the same text alone. A linear walk keeps the ratio flat as N grows tenfold; one that
// compares each name with every earlier one multiplies it by about ten.
//
//   report_tags_bench [--runs R] [N ...]      (defaults: 7 runs, N = 5000 50000)
#include <time.h>

#include <QByteArray>
#include <QJsonDocument>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "report/report_rules.h"

namespace {

// CPU time of this thread: steadier than wall time on a shared, busy machine.
double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class F>
double median_cpu_s(int runs, F&& f) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const double start = thread_cpu_s();
        f();
        times.push_back(thread_cpu_s() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// N tags in scrambled order, as ffprobe prints them.
QByteArray probe_document(int tags) {
    QByteArray json = R"({"format": {"format_name": "wav", "tags": {)";
    for (int i = 0; i < tags; ++i) {
        if (i) json += ",\n";
        json += "\"tag" + QByteArray::number((static_cast<long long>(i) * 7919) % tags) +
                "\": \"value " + QByteArray::number(i) + "\"";
    }
    return json + "}}}";
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            sizes.push_back(std::atoi(argv[i]));
        }
    }
    if (sizes.empty()) sizes = {5000, 50000};
    if (runs < 1) runs = 1;

    using namespace orv::report;
    for (const int n : sizes) {
        const QByteArray json = probe_document(n);
        const double floor_s = median_cpu_s(runs, [&] {
            if (QJsonDocument::fromJson(json).isNull()) std::abort();
        });
        const double parse_s = median_cpu_s(runs, [&] {
            if (parse_probe_output(json).tags.size() != static_cast<std::size_t>(n)) std::abort();
        });
        const ProbeInfo info = parse_probe_output(json);
        Loudness none;
        none.kind = Loudness::Kind::NotFound;
        const double lines_s =
            median_cpu_s(runs, [&] { build_report_lines("x.wav", info, none, {}); });
        std::printf(
            "tags=%d qt_parse=%.4fs probe=%.4fs (%.1fx) lines=%.4fs (%.1fx) runs=%d median cpu\n",
            n, floor_s, parse_s, parse_s / floor_s, lines_s, lines_s / floor_s, runs);
    }
    return 0;
}
