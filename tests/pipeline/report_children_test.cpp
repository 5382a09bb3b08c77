// Stopping the report's child processes on a stop request for one job. (Closing the program, which
// leaves the process "closing" for good, has a program of its own: report_children_close_test.)
#include <gtest/gtest.h>

#include <future>

#include "common/errors.h"
#include "hanging_tools.h"
#include "pipeline/child_processes.h"
#include "pipeline/report.h"

namespace orv::pipeline {
namespace {

TEST_F(HangingTools, StopRequestKillsTheChildrenAndCancels) {
    std::stop_source stop;
    auto job = std::async(std::launch::async, [&] {
        return gather_report_inputs(job_paths(audio_), stop.get_token());
    });
    wait_until_started();
    stop.request_stop();
    ASSERT_EQ(job.wait_for(kGenerous), std::future_status::ready);
    try {
        job.get();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Stopped);
    }
}

}  // namespace
}  // namespace orv::pipeline
