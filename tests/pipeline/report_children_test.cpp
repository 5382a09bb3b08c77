// Stopping the report's child processes on a stop request for one job. (Closing the program, which
// leaves the process "closing" for good, has a program of its own: report_children_close_test.)
#include <gtest/gtest.h>

#include <future>

#include "common/errors.h"
#include "hanging_tools.h"
#include "pipeline/child_processes.h"
#include "pipeline/report.h"
#include "support/fixtures.h"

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

TEST(ChildLimits, ToolsThatHangOrPrintWithoutEndAreEndedWithinTheirBounds) {
    QTemporaryDir dir;
    const QString hangs = test::write_fake_tool(dir.path(), "hangs", {"sleep 120"});
    const QString chatters =
        test::write_fake_tool(dir.path(), "chatters", {"chatter a line of output"});
    const QString summary =
        test::write_fake_tool(dir.path(), "summary", {"count-err 100000", "say-err the summary"});

    const ChildRun hung = run_child(hangs, {}, {}, {.time_limit = std::chrono::milliseconds(300)});
    EXPECT_TRUE(hung.timed_out);
    EXPECT_FALSE(hung.exited_normally);

    const ChildRun chatty = run_child(chatters, {}, {}, {.max_output = 4096});
    EXPECT_TRUE(chatty.output_overflow);
    EXPECT_EQ(chatty.standard_output.size(), 4096);

    // Only whole lines of the end of standard error are kept.
    const ChildRun tail = run_child(summary, {}, {}, {.error_tail = 64});
    EXPECT_TRUE(tail.exited_normally);
    EXPECT_LE(tail.standard_error.size(), 64);
    EXPECT_TRUE(tail.standard_error.endsWith("99999\n100000\nthe summary\n"))
        << tail.standard_error.toStdString();
}

}  // namespace
}  // namespace orv::pipeline
