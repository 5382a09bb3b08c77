// Temporary files of OutputFile that a killed process left behind are removed by the next job in
// that folder; nothing else ever is.
#include "common/output_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace orv {
namespace {

namespace fs = std::filesystem;

#if !defined(_WIN32)

std::string hex(long v) {
    char text[32];
    std::snprintf(text, sizeof text, "%lx", v);
    return text;
}

// The id of a process that has ended (and been reaped).
long dead_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

void write(const fs::path& p, const std::string& text = "half a file") {
    std::ofstream(p, std::ios::binary) << text;
}

TEST(StaleTempFiles, OnlyOurLeftoversOfDeadOrOldWritersGo) {
    const fs::path dir = fs::temp_directory_path() / ("orv-stale-" + hex(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path outside = dir.parent_path() / ("orv-stale-target-" + hex(::getpid()));
    write(outside, "someone's file");
    const std::string dead = hex(dead_pid());
    const std::string self = hex(::getpid());
    const auto old = fs::file_time_type::clock::now() - kStaleTempAge - std::chrono::hours(1);

    enum class Make { File, OldFile, Link, Folder };
    struct Case {
        std::string name;
        Make make;
        bool removed;
    };
    const Case cases[] = {
        {".orv-" + dead + "-1.tmp", Make::File, true},       // its writer was killed
        {".orv-" + self + "-2.tmp", Make::File, false},      // a writer that still runs
        {".orv-" + self + "-3.tmp", Make::OldFile, true},    // older than any write takes
        {".orv-" + dead + "-4.tmp", Make::Link, false},      // a link: never followed, never ours
        {".orv-" + dead + "-5.tmp", Make::Folder, false},    // not a file
        {".orv-" + dead + "-6.tmp", Make::File, false},      // the job's own input
        {"orv-" + dead + "-7.tmp", Make::File, false},       // not our name
        {".orv-" + dead + "-8.tmp.png", Make::File, false},  // an output named like one
        {".orv-zz-9.tmp", Make::OldFile, false},             // not a process id
        {".orv-" + dead + ".tmp", Make::OldFile, false},     // no counter
        {".ORV-" + dead + "-b.TMP", Make::OldFile, false},   // not as we spell it
    };
    for (const Case& c : cases) {
        const fs::path p = dir / c.name;
        switch (c.make) {
            case Make::File:
                write(p);
                break;
            case Make::OldFile:
                write(p);
                fs::last_write_time(p, old);
                break;
            case Make::Link:
                fs::create_symlink(outside, p);
                break;
            case Make::Folder:
                fs::create_directory(p);
                break;
        }
    }
    const int removed = remove_stale_temp_files(dir, {dir / (".orv-" + dead + "-6.tmp")});

    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.removed);
        expected += c.removed ? 1 : 0;
    }
    EXPECT_EQ(removed, expected);
    EXPECT_TRUE(fs::exists(outside));
    fs::remove_all(dir);
    fs::remove(outside);
}

#endif

TEST(OutputFile, NothingButTheFinalFileRemainsWhetherCommittedOrNot) {
    const fs::path dir =
        fs::temp_directory_path() /
        (std::string("orv-output-file-") +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        OutputFile done(dir / "done.txt", "report");
        done.write("whole", 5);
        done.commit();
        OutputFile dropped(dir / "dropped.txt", "report");
        dropped.write("half", 4);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"done.txt"});
    fs::remove_all(dir);
}

}  // namespace
}  // namespace orv
