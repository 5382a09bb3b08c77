#pragma once
// An output written under a short temporary name in its own folder and put in place by a rename
// only when it is complete. So a failure never leaves half a file, an older file of the same name
// stays until the new one is whole, and a symbolic link at the final name is replaced by the new
// file: the link's target is never written through.
//
// Not thread-safe; one object per file.

#include <cstddef>
#include <filesystem>
#include <string>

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

    // Closes the file and renames it over the final name. Throws CannotWrite.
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

}  // namespace orv
