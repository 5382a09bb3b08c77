#include "cli/console_text.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace orv::cli {
namespace {

const QByteArray kText = QStringLiteral(u"Łukasz Дмитрий ≈ -23.0 LUFS\n").toUtf8();

TEST(ConsoleText, FilesAndPipesGetUtf8Bytes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    // Binary: the bytes as written, without Windows' line-end translation.
    std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(write_text(f, kText));
    std::fclose(f);
    QFile back(path);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), kText);
}

#if defined(_WIN32)
// NUL is a character device as a console is, but takes no console writes: the bytes go to it.
TEST(ConsoleText, TheNullDeviceTakesTheTextAsBytes) {
    std::FILE* f = std::fopen("NUL", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(write_text(f, kText));
    std::fclose(f);
}

// A console showed the UTF-8 bytes in its code page: "Łukasz" as "Å\x81ukasz" under 1252.
TEST(ConsoleText, AConsoleShowsTheTextWhateverItsCodePage) {
    // The test's own console and standard handles come back however it ends.
    struct OwnConsole {
        HANDLE saved[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                           GetStdHandle(STD_ERROR_HANDLE)};
        std::FILE* f = nullptr;
        HANDLE out = INVALID_HANDLE_VALUE;
        ~OwnConsole() {
            if (f != nullptr) std::fclose(f);
            if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
            FreeConsole();
            SetStdHandle(STD_INPUT_HANDLE, saved[0]);
            SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
            SetStdHandle(STD_ERROR_HANDLE, saved[2]);
        }
    } console;
    FreeConsole();
    if (!AllocConsole()) GTEST_SKIP() << "no console can be made here";
    SetConsoleOutputCP(1252);
    console.f = _wfopen(L"CONOUT$", L"w");
    ASSERT_NE(console.f, nullptr);
    console.out =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console.out, &info)) {
        GTEST_SKIP() << "the console made here has no screen to read back (Wine without a display)";
    }
    EXPECT_TRUE(write_text(console.f, kText));
    const std::wstring expected = QString::fromUtf8(kText).trimmed().toStdWString();
    std::wstring shown(expected.size(), L' ');
    DWORD read = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(
        console.out, shown.data(), static_cast<DWORD>(shown.size()), info.dwCursorPosition, &read));
    EXPECT_EQ(QString::fromStdWString(shown), QString::fromStdWString(expected));
}
#endif

}  // namespace
}  // namespace orv::cli
