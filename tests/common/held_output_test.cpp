// On Windows a virus scanner or the thumbnail indexer may hold an earlier output open for a moment
// when the new one is put in its place: the replace waits out a short hold, and fails on a long one
// with the earlier file kept and nothing left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "common/errors.h"
#include "common/output_file.h"

#include <windows.h>

namespace orv {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opened as a scanner opens a file: others may read it, but not delete or replace it.
HANDLE hold(const fs::path& p) {
    return CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void write_output(const fs::path& p, const std::string& text) {
    OutputFile out(p, "image");
    out.write(text.data(), text.size());
    out.commit();
}

TEST(HeldOutput, ReplaceWaitsOutAShortHoldAndFailsOnALongOne) {
    const fs::path dir =
        fs::temp_directory_path() / ("orv-held-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);
    const fs::path out = dir / "song_waveform.png";
    write_output(out, "first");

    HANDLE held = hold(out);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([held] {
        Sleep(300);
        CloseHandle(held);
    });
    EXPECT_NO_THROW(write_output(out, "second"));
    release.join();
    EXPECT_EQ(read_all(out), "second");

    held = hold(out);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    try {
        write_output(out, "third");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::CannotWrite);
    }
    CloseHandle(held);
    EXPECT_EQ(read_all(out), "second");
    // Only the output itself: the temporary file went with the failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace orv
