// Closing the program terminates every running child of the report and refuses new ones. That
// leaves the process "closing" for good, so it has a program of its own.
#include <gtest/gtest.h>

#include <future>

#include "common/errors.h"
#include "hanging_tools.h"
#include "pipeline/child_processes.h"
#include "pipeline/report.h"

namespace orv::pipeline {
namespace {

using namespace orv::report;

TEST_F(HangingTools, ClosingTerminatesRunningChildrenAndRefusesNewOnes) {
    auto job =
        std::async(std::launch::async, [&] { return gather_report_inputs(job_paths(audio_)); });
    wait_until_started();
    // A child listed after this call is terminated as it is listed, so there is nothing to wait
    // for.
    terminate_running_children();
    ASSERT_EQ(job.wait_for(kGenerous), std::future_status::ready);
    EXPECT_NE(job.get().loudness.kind, Loudness::Kind::Measured);

    const ChildRun late = run_child("ffmpeg", {});
    EXPECT_FALSE(late.started);
}

}  // namespace
}  // namespace orv::pipeline
