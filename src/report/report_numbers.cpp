#include "report/report_numbers.h"

#include <QByteArray>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace orv::report {

namespace {

// Room for the longest fixed-point double (about 310 digits before the point) with the few
// decimals the report uses.
constexpr std::size_t kNumberBufferChars = 400;
constexpr int kMaxDecimals = 40;

constexpr qint64 kHundredthsPerMinute = 6000;
// Beyond this many seconds the duration no longer fits 64-bit hundredths exactly; such values are
// nonsense from a broken file, printed approximately rather than refused.
constexpr double kExactDurationLimitSeconds = 1e15;

QString two_digit_minutes(qint64 minutes) {
    if (minutes < 0) return QString::number(minutes);
    return QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0'));
}

}  // namespace

qint64 floor_div(qint64 a, qint64 b) {
    qint64 q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

QString fixed_decimals(double v, int decimals) {
    std::array<char, kNumberBufferChars + kMaxDecimals> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed,
                                 std::clamp(decimals, 0, kMaxDecimals));
    if (r.ec != std::errc()) return QString::number(v, 'f', decimals);
    return QString::fromLatin1(buf.data(), r.ptr - buf.data());
}

QString shortest_double(double v) {
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return QString::fromLatin1(buf.data(), r.ptr - buf.data());
}

QString format_duration(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) >= kExactDurationLimitSeconds) {
        const double minutes = std::floor(seconds / 60.0);
        return fixed_decimals(minutes, 0) + QLatin1Char(':') +
               fixed_decimals(seconds - minutes * 60.0, 2).rightJustified(5, QLatin1Char('0'));
    }
    // Round once, exactly, by the same rule as every other decimal, then split whole hundredths.
    const QString rounded = fixed_decimals(seconds, 2);  // e.g. "-12.34"
    const qsizetype point = rounded.indexOf(QLatin1Char('.'));
    const bool negative = rounded.startsWith(QLatin1Char('-'));
    qint64 hundredths =
        rounded.mid(negative ? 1 : 0, point - (negative ? 1 : 0)).toLongLong() * 100 +
        rounded.mid(point + 1).toLongLong();
    if (negative) hundredths = -hundredths;
    const qint64 minutes = floor_div(hundredths, kHundredthsPerMinute);
    const qint64 rest = hundredths - minutes * kHundredthsPerMinute;
    return two_digit_minutes(minutes) + QLatin1Char(':') +
           QStringLiteral("%1.%2")
               .arg(rest / 100, 2, 10, QLatin1Char('0'))
               .arg(rest % 100, 2, 10, QLatin1Char('0'));
}

std::optional<double> parse_decimal(std::string_view text) {
    const auto digits_from = [&text](std::size_t i) {
        std::size_t end = i;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        return end;
    };
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t whole_end = digits_from(i);
    bool digits = whole_end > i;
    i = whole_end;
    // "1." and ".5" are numbers; each gets the digit the other side lacks, so that every
    // conversion takes the text.
    QByteArray normal(text.data(), static_cast<qsizetype>(i));
    if (!digits) normal += '0';
    if (i < text.size() && text[i] == '.') {
        const std::size_t fraction_end = digits_from(i + 1);
        digits = digits || fraction_end > i + 1;
        normal += QByteArray(text.data() + i, static_cast<qsizetype>(fraction_end - i));
        if (fraction_end == i + 1) normal += '0';
        i = fraction_end;
    }
    if (!digits) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t start = i + 1;
        if (start < text.size() && (text[start] == '+' || text[start] == '-')) ++start;
        const std::size_t end = digits_from(start);
        if (end == start) return std::nullopt;
        normal += QByteArray(text.data() + i, static_cast<qsizetype>(end - i));
        i = end;
    }
    if (i != text.size()) return std::nullopt;
    // Qt's reading is locale-independent and rounds correctly; out of range it says not ok.
    bool ok = false;
    const double value = normal.toDouble(&ok);
    return ok ? value : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace orv::report
