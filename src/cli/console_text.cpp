#include "cli/console_text.h"

#include <QString>
#include <algorithm>
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

namespace orv::cli {

bool write_text(std::FILE* f, QByteArrayView utf8) {
#if defined(_WIN32)
    const int fd = _fileno(f);
    const auto handle =
        fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
    // A console, or another character device (NUL, a port) on which WriteConsoleW fails at once.
    // Not told by GetConsoleMode: that wants read access, which a console opened only for
    // writing lacks.
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr &&
        GetFileType(handle) == FILE_TYPE_CHAR) {
        // What the stream holds still goes first, in its order.
        std::fflush(f);
        const std::wstring wide = QString::fromUtf8(utf8).toStdWString();
        std::size_t done = 0;
        while (done < wide.size()) {
            // A console takes a bounded amount at a time.
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
            DWORD written = 0;
            if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) ||
                written == 0) {
                if (done == 0) break;  // not a console: its bytes below
                return false;
            }
            done += written;
        }
        if (done > 0 || wide.empty()) return true;
    }
#endif
    const auto size = static_cast<std::size_t>(utf8.size());
    const bool all = std::fwrite(utf8.data(), 1, size, f) == size;
    return std::fflush(f) == 0 && all;
}

}  // namespace orv::cli
