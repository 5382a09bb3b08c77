#include "common/output_file.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "common/errors.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <share.h>  // _SH_DENYWR
#include <sys/stat.h>
#include <windows.h>

#include <chrono>
#include <thread>
#else
#include <unistd.h>
#endif

namespace orv {
namespace {

#if defined(_WIN32)
int open_new(const std::filesystem::path& p) {
    int fd = -1;
    // Not inherited (as O_CLOEXEC elsewhere): an FFmpeg tool started meanwhile would otherwise hold
    // the file open after we close it, and the rename into place would be refused.
    const errno_t err =
        _wsopen_s(&fd, p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (err != 0) errno = err;
    return err == 0 ? fd : -1;
}
int write_some(int fd, const char* data, std::size_t size) {
    constexpr std::size_t kMaxChunk = 1u << 30;
    return _write(fd, data, static_cast<unsigned>(size < kMaxChunk ? size : kMaxChunk));
}
int close_fd(int fd) {
    return _close(fd);
}
int process_id() {
    return _getpid();
}
#else
int open_new(const std::filesystem::path& p) {
    // 0666 less the umask: the final file gets the permissions any new file would.
    return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long write_some(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}
int close_fd(int fd) {
    return ::close(fd);
}
int process_id() {
    return static_cast<int>(::getpid());
}
#endif

// Short, so that a final name near the file system's limit still leaves room for it, and hidden,
// so that a file manager does not flash it.
std::filesystem::path temp_name_beside(const std::filesystem::path& final_path, unsigned salt) {
    static std::atomic<unsigned> counter{0};
    const unsigned n = counter.fetch_add(1) ^ salt;
    char name[40];
    std::snprintf(name, sizeof name, ".orv-%x-%x.tmp", static_cast<unsigned>(process_id()), n);
    return final_path.parent_path() / name;
}

// Puts the finished file at its final name, replacing what is there (a link is replaced, never
// followed). On Windows a virus scanner or the thumbnail indexer may hold the old file open for a
// moment, so a refused replace is tried again for about a second before it counts as failed.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& ec) {
#if defined(_WIN32)
    constexpr int kAttempts = 10;
    constexpr auto kPause = std::chrono::milliseconds(100);
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            ec.clear();
            return;
        }
        const DWORD error = GetLastError();
        ec.assign(static_cast<int>(error), std::system_category());
        const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                          error == ERROR_LOCK_VIOLATION;
        if (!held || attempt == kAttempts) return;
        std::this_thread::sleep_for(kPause);
    }
#else
    std::filesystem::rename(from, to, ec);
#endif
}

}  // namespace

OutputFile::OutputFile(std::filesystem::path final_path, const char* what)
    : final_(std::move(final_path)), what_(what) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = temp_name_beside(final_, attempt == 0 ? 0u : random());
        fd_ = open_new(temp_);
        if (fd_ >= 0) return;
        if (errno != EEXIST) fail(errno);
    }
    fail(EEXIST);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close_fd(fd_);
    if (!committed_) {
        std::error_code ignored;
        std::filesystem::remove(temp_, ignored);
    }
}

void OutputFile::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const auto n = write_some(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void OutputFile::commit() {
    const int fd = fd_;
    fd_ = -1;
    // Some file systems only report a full disk when the file is closed.
    if (close_fd(fd) != 0) fail(errno);
    std::error_code ec;
    replace_file(temp_, final_, ec);
    if (ec) fail(ec.message());
    committed_ = true;
}

void OutputFile::fail(int error_number) const {
    fail(std::generic_category().message(error_number));
}

void OutputFile::fail(const std::string& why) const {
    const std::u8string shown = std::filesystem::path(final_).make_preferred().u8string();
    throw Error(ErrorKind::CannotWrite, std::string("Could not write the ") + what_ + " '" +
                                            std::string(shown.begin(), shown.end()) + "': " + why);
}

}  // namespace orv
