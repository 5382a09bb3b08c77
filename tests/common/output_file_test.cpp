// Temporary files of OutputFile that a killed process left behind are removed by the next job in
// that folder; nothing else ever is.
#include "common/output_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace orv {
namespace {

namespace fs = std::filesystem;

#if !defined(_WIN32)

void write(const fs::path& p, const std::string& text = "half a file") {
    std::ofstream(p, std::ios::binary) << text;
}

std::vector<fs::path> temp_files(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with(".orv-")) found.push_back(entry.path());
    }
    return found;
}

// A leftover is told by nobody holding it, never by the process id in its name or by its age.
TEST(StaleTempFiles, OnlyOurLeftoversThatNoWriterHoldsGo) {
    const fs::path dir = fs::temp_directory_path() / ("orv-stale-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path outside = dir.parent_path() / ("orv-stale-target-" + std::to_string(::getpid()));
    write(outside, "someone's file");
    const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);

    // Writers that still run: one fresh, one whose file is two days old (a run that long).
    std::optional<OutputFile> fresh, old;
    fresh.emplace(dir / "fresh.png", "image");
    const fs::path fresh_temp = temp_files(dir).at(0);
    old.emplace(dir / "old.csv", "summary");
    fs::path old_temp;
    for (const fs::path& p : temp_files(dir)) {
        if (p != fresh_temp) old_temp = p;
    }
    fs::last_write_time(old_temp, two_days_ago);

    enum class Make { File, OldFile, Link, Folder };
    struct Case {
        std::string name;
        Make make;
        bool removed;
    };
    const std::string self = std::to_string(::getpid());
    const Case cases[] = {
        {".orv-1-1.tmp", Make::File, true},             // no writer holds it: killed
        {".orv-" + self + "-2.tmp", Make::File, true},  // a live process's id, but unheld
        {".orv-3-3.tmp", Make::OldFile, true},          // old and unheld
        {".orv-4-4.tmp", Make::Link, false},            // a link: never followed, never ours
        {".orv-5-5.tmp", Make::Folder, false},          // not a file
        {".orv-6-6.tmp", Make::File, false},            // the job's own input
        {"orv-7-7.tmp", Make::File, false},             // not our name
        {".orv-8-8.tmp.png", Make::File, false},        // an output named like one
        {".orv-zz-9.tmp", Make::OldFile, false},        // not hex
        {".orv-a.tmp", Make::OldFile, false},           // no counter
        {".ORV-b-b.TMP", Make::OldFile, false},         // not as we spell it
    };
    for (const Case& c : cases) {
        const fs::path p = dir / c.name;
        switch (c.make) {
            case Make::File:
                write(p);
                break;
            case Make::OldFile:
                write(p);
                fs::last_write_time(p, two_days_ago);
                break;
            case Make::Link:
                fs::create_symlink(outside, p);
                break;
            case Make::Folder:
                fs::create_directory(p);
                break;
        }
    }
    const int removed = remove_stale_temp_files(dir, {dir / ".orv-6-6.tmp"});

    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.removed);
        expected += c.removed ? 1 : 0;
    }
    EXPECT_EQ(removed, expected);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(fresh_temp));
    EXPECT_TRUE(fs::exists(old_temp));
    // Both writers finish whole after the sweep.
    for (auto* writer : {&fresh, &old}) {
        (*writer)->write("whole", 5);
        EXPECT_NO_THROW((*writer)->commit());
    }
    EXPECT_TRUE(fs::exists(dir / "fresh.png"));
    EXPECT_TRUE(fs::exists(dir / "old.csv"));
    fresh.reset();
    old.reset();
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
