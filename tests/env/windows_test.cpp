// The Windows rules on Windows itself: the DPI calls, the program's own folder before any
// application object exists, and the search path with its executable extensions.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "env/env.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace orv::env {
namespace {

#if defined(_WIN32)

TEST(WindowsDpi, TheFirstCallOfferedMakesTheProcessPerMonitorAware) {
    // Each of the three is looked up the way the start-up step looks it up.
    for (const DpiFunction& f : DPI_FUNCTIONS) {
        HMODULE lib = LoadLibraryW(f.library);
        ASSERT_NE(lib, nullptr) << f.name;
        EXPECT_NE(GetProcAddress(lib, f.name), nullptr) << f.name;
    }
    _enable_windows_hi_dpi();
    // Per-monitor, which only the first two give; the third would leave it system aware.
    using GetAwarenessFn = int(WINAPI*)(HANDLE);
    using GetContextFn = HANDLE(WINAPI*)();
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    const auto awareness = reinterpret_cast<GetAwarenessFn>(reinterpret_cast<void (*)()>(
        GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
    const auto context = reinterpret_cast<GetContextFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
    ASSERT_TRUE(awareness && context);
    constexpr int kPerMonitorAware = 2;
    EXPECT_EQ(awareness(context()), kPerMonitorAware);
}

TEST(WindowsFolders, ResourcesBesideTheProgramBeforeAnyApplicationObject) {
    // The test programs sit beside the copied logo, as the shipped program does.
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const QString folder = QFileInfo(QString::fromStdWString(self)).absolutePath();
    EXPECT_EQ(executable_dir(), folder);
    EXPECT_EQ(resource_dir(), folder);
    EXPECT_EQ(resource_path(ABOUT_IMG), folder + "/orvalen.png");
}

TEST(WindowsSearchPath, BareNamesFindExecutablesThroughPathext) {
    QTemporaryDir dir;
    const QString bin = QDir::toNativeSeparators(dir.path() + "/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    for (const char* name : {"FFMPEG.EXE", "ffprobe.cmd", "notes.txt"}) {
        QFile f(bin + "\\" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString path = QDir::toNativeSeparators(dir.path() + "/empty") + ";" + bin;
    // The file system ignores case; the extension list decides which files count.
    EXPECT_TRUE(find_on_path("ffmpeg", HOST_OS, path, std::nullopt).has_value());
    EXPECT_TRUE(find_on_path("ffprobe", HOST_OS, path, std::nullopt).has_value());
    EXPECT_FALSE(find_on_path("ffprobe", HOST_OS, path, QString(".EXE;.COM")).has_value());
    EXPECT_FALSE(find_on_path("notes", HOST_OS, path, std::nullopt).has_value());
    // The tools themselves are programs only: ffprobe.cmd does not make a pair.
    EXPECT_FALSE(locate_ffmpeg(HOST_OS, dir.path() + "/none", path).has_value());
}

#endif

}  // namespace
}  // namespace orv::env
