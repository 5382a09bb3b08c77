#include "plot/ticks.h"

#include <gtest/gtest.h>

namespace {

using orv::plot::linear_ticks;
using orv::plot::nice_step;
using orv::plot::octave_ticks;
using orv::plot::step_decimals;
using orv::plot::Tick;

struct StepCase {
    double span;
    int max_intervals;
    double step;
    int decimals;
};

class NiceStep : public testing::TestWithParam<StepCase> {};

TEST_P(NiceStep, IsTheSmallestNiceStepThatFits) {
    const StepCase& c = GetParam();
    EXPECT_DOUBLE_EQ(nice_step(c.span, c.max_intervals), c.step);
    EXPECT_EQ(step_decimals(c.step), c.decimals);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, NiceStep,
    testing::Values(StepCase{10, 5, 2, 0},         // exactly fits
                    StepCase{240, 9, 50, 0},       // 26.7 per interval: 25 is too small
                    StepCase{205, 9, 25, 0},       // 2.5 x 10^n
                    StepCase{1.68, 9, 0.2, 1},     // a waveform's symmetric range
                    StepCase{1.0, 4, 0.25, 2},     // 2.5 x 10^-1 needs two decimals
                    StepCase{22050, 9, 2500, 0},   // a linear frequency axis
                    StepCase{80, 8, 10, 0},        // the colour bar's decibels
                    StepCase{1000, 10, 100, 0},    // decade boundary, log10 rounding
                    StepCase{0.003, 3, 0.001, 3},  // small values
                    StepCase{7, 1, 10, 0},         // one interval
                    StepCase{0, 5, 1, 0},          // empty range falls back
                    StepCase{-3, 5, 1, 0}));       // reversed range falls back

std::vector<std::string> labels(const std::vector<Tick>& ticks) {
    std::vector<std::string> out;
    for (const Tick& t : ticks) out.push_back(t.label.toStdString());
    return out;
}

TEST(LinearTicks, UseTrueMinusAndNoNegativeZero) {
    const std::vector<std::string> got = labels(linear_ticks(-0.84, 0.84, 9));
    const std::vector<std::string> want = {
        "\u22120.8", "\u22120.6", "\u22120.4", "\u22120.2", "0.0", "0.2", "0.4", "0.6", "0.8"};
    EXPECT_EQ(got, want);
}

TEST(LinearTicks, StayInsideTheRangeWithoutDrift) {
    // 0.1 added 30 times is not 3.0; the ticks must still end exactly at the range's end.
    const std::vector<Tick> ticks = linear_ticks(0, 3.0, 30);
    ASSERT_EQ(ticks.size(), 31u);
    EXPECT_EQ(ticks.back().value, 3.0);
    EXPECT_EQ(ticks.back().label, "3.0");
    EXPECT_TRUE(linear_ticks(1, 1, 5).empty());
}

struct OctaveCase {
    double lo, hi;
    int max_ticks;
    std::vector<std::string> labels;
};

class OctaveTicks : public testing::TestWithParam<OctaveCase> {};

TEST_P(OctaveTicks, ArePowersOfTwoThinnedToFit) {
    const OctaveCase& c = GetParam();
    EXPECT_EQ(labels(octave_ticks(c.lo, c.hi, c.max_ticks)), c.labels);
}

INSTANTIATE_TEST_SUITE_P(
    Octaves, OctaveTicks,
    testing::Values(
        OctaveCase{20,
                   22050,
                   10,
                   {"32", "64", "128", "256", "512", "1024", "2048", "4096", "8192", "16384"}},
        OctaveCase{20, 22050, 5, {"64", "256", "1024", "4096", "16384"}},
        OctaveCase{0.3, 2, 10, {"0.5", "1", "2"}},
        OctaveCase{20, 30, 5, {"20", "22", "24", "26", "28", "30"}}));  // no two powers: linear

}  // namespace
