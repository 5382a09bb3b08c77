/*
 * Asks the operating system for a file's metadata and packs it into one comparable value, without
 * reading the contents. Windows needs an open handle for this, other systems a single stat call;
 * either way a failed query gives an empty result, not a partly filled one.
 */
#include "pipeline/file_identity.h"

#include <QFileInfo>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace orv::pipeline {

std::optional<FileIdentity> file_identity(const QString& path) {
#if defined(_WIN32)
    const std::wstring wide = QFileInfo(path).filesystemFilePath().wstring();
    // Attributes only: no read access asked for, and every sharing mode, so a writer is not
    // disturbed.
    HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // CreateFileW reports failure with this value, not with null.
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    // The outcome is kept so that the handle is closed on both paths.
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return std::nullopt;
    // Widened before the shift, as shifting a 32-bit DWORD by 32 is undefined; high 1 and low 5
    // give 4294967301.
    const auto join = [](DWORD high, DWORD low) {
        return (static_cast<std::uint64_t>(high) << 32) | low;
    };
    FileIdentity id;
    id.device = info.dwVolumeSerialNumber;
    id.inode = join(info.nFileIndexHigh, info.nFileIndexLow);
    id.size = static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow));
    // 100-nanosecond ticks.
    id.modified_ns = static_cast<std::int64_t>(
        join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime) * 100);
    return id;
#else
    struct stat st {};
    // stat follows links, so a dangling one ends here too.
    if (::stat(QFileInfo(path).filesystemFilePath().c_str(), &st) != 0) return std::nullopt;
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
#if defined(__APPLE__)
    const timespec& t = st.st_mtimespec;
#else
    const timespec& t = st.st_mtim;
#endif
    // Seconds are widened before multiplying, so a narrower time_t cannot overflow; 2 s and 5 ns
    // give 2000000005.
    id.modified_ns = static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    return id;
#endif
}

}  // namespace orv::pipeline
