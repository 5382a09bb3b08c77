#include "common/output_file.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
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
#include <signal.h>
#include <sys/stat.h>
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
// FlushFileBuffers underneath.
int sync_fd(int fd) {
    return _commit(fd);
}
int process_id() {
    return _getpid();
}
bool process_running(unsigned pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // someone else's: running
    DWORD code = 0;
    const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
}
bool owned_by_us(const std::filesystem::path&) {
    return true;  // the folder's permissions already decide who may remove what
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
int sync_fd(int fd) {
    int r = 0;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    // Some file systems (pipes aside, which are never outputs) cannot sync; that is no failure.
    return r != 0 && (errno == EINVAL || errno == ENOTSUP) ? 0 : r;
}
int process_id() {
    return static_cast<int>(::getpid());
}
bool process_running(unsigned pid) {
    if (pid == 0 || pid > static_cast<unsigned>(std::numeric_limits<pid_t>::max())) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}
// Only our own leftovers: another user's process cannot be told apart from a dead one by its id.
bool owned_by_us(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}
#endif

// ".orv-<pid>-<n>.tmp" with both numbers in lower-case hex, as temp_name_beside makes them: the
// process id, or nothing when the name is not one of ours.
std::optional<unsigned> temp_file_pid(const std::string& name) {
    constexpr std::string_view kPrefix = ".orv-", kSuffix = ".tmp";
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kSuffix)) {
        return std::nullopt;
    }
    const std::string_view middle = std::string_view(name).substr(
        kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    const auto dash = middle.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto hex = [](std::string_view digits, unsigned& value) {
        if (digits.empty() || digits.size() > 8) return false;
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        return ec == std::errc() && end == digits.data() + digits.size() &&
               std::all_of(digits.begin(), digits.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    };
    unsigned pid = 0, n = 0;
    if (!hex(middle.substr(0, dash), pid) || !hex(middle.substr(dash + 1), n)) return std::nullopt;
    return pid;
}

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
    // On the disk before its name is: a power cut must not leave an empty file with a new time.
    if (sync_fd(fd) != 0) {
        const int error = errno;
        close_fd(fd);
        fail(error);
    }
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

namespace orv {

int remove_stale_temp_files(const std::filesystem::path& folder,
                            const std::vector<std::filesystem::path>& keep) {
    // A batch of many files in one folder lists it once a minute at most, not once per file.
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::chrono::steady_clock::time_point> swept;
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ec);
    const std::filesystem::path key = ec ? folder : canonical;
    {
        const std::lock_guard lock(mutex);
        const auto at = std::chrono::steady_clock::now();
        const auto it = swept.find(key);
        if (it != swept.end() && at - it->second < kTempSweepInterval) return 0;
        swept[key] = at;
    }
    const auto now = std::filesystem::file_time_type::clock::now();
    const unsigned self = static_cast<unsigned>(process_id());
    int removed = 0;
    std::filesystem::directory_iterator it(folder, ec);
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        const std::optional<unsigned> pid = temp_file_pid(p.filename().string());
        if (!pid) continue;
        std::error_code e;
        // Never a link (whose target is not ours to judge), a folder or anything else odd.
        if (std::filesystem::symlink_status(p, e).type() != std::filesystem::file_type::regular)
            continue;
        if (!owned_by_us(p)) continue;
        const bool kept = std::any_of(keep.begin(), keep.end(), [&](const auto& k) {
            std::error_code same_ec;
            return std::filesystem::equivalent(p, k, same_ec);
        });
        if (kept) continue;
        const auto written = std::filesystem::last_write_time(p, e);
        if (e) continue;
        const bool old = now - written > kStaleTempAge;
        // A running process may still be writing it, this one included (another job here).
        const bool orphaned = *pid != self && !process_running(*pid);
        if (!old && !orphaned) continue;
        if (std::filesystem::remove(p, e)) ++removed;
    }
    return removed;
}

}  // namespace orv
