#pragma once
// Numbers as the report prints them. Pure and thread-safe; locale-independent.

#include <QString>
#include <optional>
#include <string_view>

namespace orv::report {

// a / b rounded toward minus infinity (C++ division rounds toward zero).
qint64 floor_div(qint64 a, qint64 b);

// v in fixed-point notation with `decimals` digits after the point, rounded from the exact binary
// value to nearest, an exact tie going to the even digit (2.5 -> "2", 0.125 at 2 -> "0.12").
// Locale-independent.
QString fixed_decimals(double v, int decimals);

// The shortest text that reads back as the same double ("0.1", "120", "1e+21").
QString shortest_double(double v);

// The value of a decimal number's text: an optional "-", digits with at most one ".", digits on at
// least one side of the point, and an optional exponent ("e" or "E", an optional sign, digits).
// Nothing else: no white space, no "+", "inf", "nan" or hexadecimal. nullopt when the text is not
// such a number; a value beyond the range of double is not finite. Locale-independent, and built on
// no std::from_chars for double, which not every platform's C++ library has.
std::optional<double> parse_decimal(std::string_view text);

// "MM:SS.hh". The duration is rounded to hundredths before it is split, so 239.996 s gives
// "04:00.00". Minutes have at least two digits.
QString format_duration(double seconds);

}  // namespace orv::report
