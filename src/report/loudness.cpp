#include "report/loudness.h"

#include <QByteArrayView>
#include <cmath>
#include <vector>

#include "report/report_numbers.h"

namespace orv::report {

namespace {

using Lines = std::vector<QByteArrayView>;

// Lines end at LF, CR or CR LF; the frame log ends its lines in CR alone.
Lines split_lines(QByteArrayView bytes) {
    Lines lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r') continue;
        lines.push_back(bytes.sliced(start, i - start));
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < bytes.size()) lines.push_back(bytes.sliced(start));
    return lines;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::vector<QByteArrayView> words_of(QByteArrayView line) {
    std::vector<QByteArrayView> words;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i == line.size() || is_blank(line[i])) {
            if (start >= 0) words.push_back(line.sliced(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return words;
}

QByteArrayView trimmed(QByteArrayView s) {
    while (!s.isEmpty() && is_blank(s.front())) s = s.sliced(1);
    while (!s.isEmpty() && is_blank(s.back())) s.chop(1);
    return s;
}

// Where one measure of the summary sits: its heading, the unit that ends the heading line when the
// value is printed on it, and the label of the line below that holds it otherwise.
struct SummaryEntry {
    QByteArrayView heading;
    QByteArrayView unit;
    QByteArrayView label;
};

constexpr SummaryEntry kIntegrated{"Integrated loudness", "LUFS", "I:"};
constexpr SummaryEntry kRange{"Loudness range", "LU", "LRA:"};

// The value of the entry's last heading (an earlier one may be a partial summary), or nullopt.
// Only printable ASCII counts: anything else is not ffmpeg's own number.
std::optional<QByteArrayView> summary_value(const Lines& lines, const SummaryEntry& entry) {
    std::optional<std::size_t> heading;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(entry.heading)) heading = i;
    }
    if (!heading) return std::nullopt;

    auto second_to_last = [](QByteArrayView line) -> std::optional<QByteArrayView> {
        const std::vector<QByteArrayView> words = words_of(line);
        if (words.size() < 2) return std::nullopt;
        const QByteArrayView word = words[words.size() - 2];
        for (const char c : word) {
            if (c < '!' || c > '~') return std::nullopt;
        }
        return word;
    };
    const QByteArrayView line = trimmed(lines[*heading]);
    if (line.endsWith(entry.unit) && words_of(line).size() > 2) return second_to_last(line);
    for (std::size_t i = *heading + 1; i < lines.size(); ++i) {
        const QByteArrayView below = trimmed(lines[i]);
        if (below.startsWith(entry.label)) return second_to_last(below);
    }
    return std::nullopt;
}

std::optional<double> finite_number(QByteArrayView text) {
    const std::optional<double> value =
        parse_decimal(std::string_view(text.data(), static_cast<std::size_t>(text.size())));
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

}  // namespace

Loudness read_loudness(const QByteArray& stderr_bytes) {
    const Lines lines = split_lines(stderr_bytes);
    Loudness loudness{Loudness::Kind::NotFound, {}, {}};
    for (const QByteArrayView line : lines) {
        if (line.startsWith("[Parsed_ebur128_") && line.endsWith("] Summary:")) {
            ++loudness.summaries;
        }
    }
    if (loudness.summaries > 1) {
        loudness.kind = Loudness::Kind::CouldNotMeasure;
        return loudness;
    }
    if (const auto value = summary_value(lines, kIntegrated)) {
        loudness.kind = Loudness::Kind::Measured;
        loudness.value = QString::fromLatin1(*value);
    }
    if (const auto range = summary_value(lines, kRange)) {
        loudness.loudness_range_lu = finite_number(*range);
    }
    return loudness;
}

QString equal_weight_layout(int channels) {
    if (channels < 1 || channels > kMaxEqualWeightChannels) return {};
    // The channels FFmpeg's EBU R128 filter weighs 1: neither low-frequency nor surround.
    static constexpr const char* kWeighOne[] = {"FL",  "FR",  "FC",  "FLC", "FRC", "TC",
                                                "TFL", "TFC", "TFR", "DL",  "DR",  "WL",
                                                "WR",  "TSL", "TSR", "BFC", "BFL", "BFR"};
    int order = 0;
    while ((order + 2) * (order + 2) <= channels) ++order;
    // (order + 1)^2 ambisonic channels, and fewer than 2 * order + 3 left over.
    QString layout = QStringLiteral("ambisonic %1").arg(order);
    for (int i = 0; i < channels - (order + 1) * (order + 1); ++i)
        layout += QLatin1Char('+') + QLatin1String(kWeighOne[i]);
    return layout;
}

std::optional<QString> find_integrated_loudness(const QStringList& lines) {
    const Loudness loudness = read_loudness(lines.join(QLatin1Char('\n')).toUtf8());
    if (loudness.kind != Loudness::Kind::Measured) return std::nullopt;
    return loudness.value;
}

}  // namespace orv::report
