#include "common/output_file.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/errors.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include <chrono>
#include <thread>
#else
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orv {
namespace {

#if defined(_WIN32)
// Opened for writing with delete access, shared for reading only: while the writer has it open,
// no other process (on this machine or, through the file server, on another) can delete or rename
// it, which is how a sweep tells a live writer's file from a leftover. Not inherited (as
// O_CLOEXEC elsewhere): an FFmpeg tool started meanwhile would otherwise hold it open.
int open_new(const std::filesystem::path& p) {
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS      ? EEXIST
                : error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
                : error == ERROR_DISK_FULL                                       ? ENOSPC
                                                                                 : EACCES;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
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
bool owned_by_us(const std::filesystem::path&) {
    return true;  // the folder's permissions already decide who may remove what
}
#else
// The writer's lock, held from the file's making to its rename: open file description locks
// (Linux), so that a sweep in this same process is refused as much as one in another process, a
// container or (through NFS or SMB locking) another machine; flock elsewhere.
enum class Lock { Taken, Held, Unsupported };
Lock try_lock(int fd, bool exclusive) {
#if defined(F_OFD_SETLK)
    struct flock lock {};
    lock.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return Lock::Taken;
#else
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return Lock::Taken;
#endif
    return errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK ? Lock::Held
                                                                      : Lock::Unsupported;
}
int open_new(const std::filesystem::path& p) {
    // 0666 less the umask: the final file gets the permissions any new file would.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fd;
    // A sweep that found the file between its making and this lock holds it, or has removed it:
    // either way the name is given up (the sweep removes it) and another is tried.
    struct stat st {};
    if (try_lock(fd, true) == Lock::Held || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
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
// Only our own leftovers: another user's files are theirs to tidy.
bool owned_by_us(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}
#endif

// ".orv-<pid>-<n>.tmp" with both numbers in lower-case hex, as temp_name_beside makes them. The
// process id only keeps names apart; whether the writer lives is told by its lock, never by it.
bool is_temp_file_name(const std::string& name) {
    constexpr std::string_view kPrefix = ".orv-", kSuffix = ".tmp";
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kSuffix)) {
        return false;
    }
    const std::string_view middle = std::string_view(name).substr(
        kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    const auto dash = middle.find('-');
    if (dash == std::string_view::npos) return false;
    const auto hex = [](std::string_view digits) {
        return !digits.empty() && digits.size() <= 8 &&
               std::all_of(digits.begin(), digits.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    };
    return hex(middle.substr(0, dash)) && hex(middle.substr(dash + 1));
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
// followed), while the writer still holds it, so that no sweep can take it on the way. On Windows
// the rename goes through the open handle; a virus scanner or the thumbnail indexer may hold the
// old file open for a moment, so a refused replace is tried again for about a second before it
// counts as failed.
void replace_file(int fd, const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& ec) {
#if defined(_WIN32)
    (void)from;
    const std::wstring target = std::filesystem::absolute(to, ec).wstring();
    if (ec) return;
    const std::size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), info->FileName);
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    constexpr int kAttempts = 10;
    constexpr auto kPause = std::chrono::milliseconds(100);
    for (int attempt = 1;; ++attempt) {
        if (SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(bytes))) {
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
    (void)fd;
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
    std::error_code ec;
    replace_file(fd, temp_, final_, ec);
    if (ec) {
        close_fd(fd);
        fail(ec.message());
    }
    committed_ = true;
    // Some file systems only report a full disk when the file is closed.
    if (close_fd(fd) != 0) fail(errno);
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

namespace {

// Whether the temporary file at `p` is a leftover, and if so removes it. A live writer holds it
// (a lock; on Windows an open handle that denies deletion), which proves it alive wherever it runs;
// only where the file system has no locks at all does age decide.
bool remove_if_abandoned(const std::filesystem::path& p) {
    std::error_code e;
#if defined(_WIN32)
    // Refused while its writer has it open.
    return std::filesystem::remove(p, e);
#else
    // Read-only and non-blocking: no write access is needed, and a file swapped for a pipe in the
    // meantime cannot stall the sweep.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat held {
    }, named{};
    bool removed = false;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode)) {
        const Lock lock = try_lock(fd, false);
        bool abandoned = lock == Lock::Taken;
        if (lock == Lock::Unsupported) {
            const auto written = std::filesystem::last_write_time(p, e);
            abandoned =
                !e && std::filesystem::file_time_type::clock::now() - written > kStaleTempAge;
        }
        // Still the file that was judged: never one made under the same name since.
        if (abandoned && ::lstat(p.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            removed = ::unlink(p.c_str()) == 0;
        }
    }
    ::close(fd);
    return removed;
#endif
}

}  // namespace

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
    int removed = 0;
    std::filesystem::directory_iterator it(folder, ec);
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        if (!is_temp_file_name(p.filename().string())) continue;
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
        if (remove_if_abandoned(p)) ++removed;
    }
    return removed;
}

}  // namespace orv
