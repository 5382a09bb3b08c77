#pragma once
// Text for the user's terminal. On Windows a console shows what a program writes in its code page,
// which may hold neither "≈" nor a name in another script: text for a console goes there as UTF-16
// (WriteConsoleW), right whatever the code page. Pipes and files get UTF-8 bytes on every platform.

#include <QByteArrayView>
#include <cstdio>

namespace orv::cli {

// Writes `utf8` to `f` and flushes it; whether all of it was written (errno tells why not, for a
// stream).
bool write_text(std::FILE* f, QByteArrayView utf8);

}  // namespace orv::cli
