#pragma once
// An output written under a short temporary name in its own folder and put in place by a rename
// only when it is complete. So a failure never leaves half a file, an older file of the same name
// stays until the new one is whole, and a symbolic link at the final name is replaced by the new
// file: the link's target is never written through.
//
// Not thread-safe; one object per file.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace orv {

class OutputFile {
  public:
    // Creates the temporary file beside final_path. `what` names the output in errors ("image",
    // "report"). Throws orv::Error CannotWrite with the system's words for why.
    OutputFile(std::filesystem::path final_path, const char* what);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless commit() succeeded.
    ~OutputFile();

    // Throws CannotWrite ("No space left on device", say).
    void write(const void* data, std::size_t size);

    // Flushes the file to the disk (fsync; FlushFileBuffers on Windows), renames it over the final
    // name while still holding it, and closes it. Throws CannotWrite.
    void commit();

  private:
    [[noreturn]] void fail(int error_number) const;
    [[noreturn]] void fail(const std::string& why) const;

    std::filesystem::path final_;
    std::filesystem::path temp_;
    const char* what_;
    int fd_ = -1;
    bool committed_ = false;
};

// Where a file system offers no locks at all, a temporary file older than this is taken for a
// leftover: no single output takes a day to write. Wherever locks work, age never decides.
inline constexpr std::chrono::hours kStaleTempAge{24};
// A folder is looked through for leftovers at most this often by one process.
inline constexpr std::chrono::seconds kTempSweepInterval{60};

// Removes from `folder` the temporary files of OutputFile (".orv-<process id>-<n>.tmp", both
// numbers in lower-case hex; hidden, and never taken for audio or for an output) whose writer is
// gone. Each writer holds a lock on its file from making to rename (on Windows, a handle that
// denies deletion), so a file is removed only when no process anywhere holds it: a writer in
// another container or, on a shared folder, on another machine keeps its file, and one killed
// outright loses it to the next sweep. Only regular files (never a link or a folder) of this user,
// never a path in `keep` (the audio being read, say); each folder only once a minute per process.
// Failures are ignored: this is tidying. Returns how many were removed. Thread-safe.
int remove_stale_temp_files(const std::filesystem::path& folder,
                            const std::vector<std::filesystem::path>& keep = {});

}  // namespace orv
