// The Browse dialog, opened and cancelled, then used: nothing of Qt's or ours is left behind.
// Qt's file dialog wrote its history under "QtProject" (a settings file, or a registry key on
// Windows) whenever one closed, even on Cancel.
#include "app/file_chooser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "env/env.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace orv::app {
namespace {

constexpr char kTitle[] = "Choose audio file";

#if defined(_WIN32)

// The system dialog of this process titled kTitle, or null.
HWND open_dialog() {
    struct Search {
        DWORD pid;
        HWND found;
    } search{GetCurrentProcessId(), nullptr};
    EnumWindows(
        [](HWND w, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            wchar_t title[64] = {};
            GetWindowTextW(w, title, 64);
            if (pid != s->pid || !IsWindowVisible(w) ||
                QString::fromWCharArray(title) != QLatin1String(kTitle)) {
                return TRUE;
            }
            s->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool qt_key_exists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\QtProject", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

TEST(FileChooser, CancelledLeavesNoRegistryKey) {
    // A key left by an earlier build's run would hide what this run does.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\QtProject");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::atomic<bool> seen{false};
    std::atomic<bool> done{false};
    // The dialog runs its own message loop on this thread; another one presses Cancel.
    std::thread canceller([&] {
        for (int i = 0; i < 600 && !done; ++i) {
            if (const HWND w = open_dialog()) {
                seen = true;
                PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const QString chosen = choose_existing_file(nullptr, QString::fromLatin1(kTitle), dir.path(),
                                                env::audio_filter_string());
    done = true;
    canceller.join();
    EXPECT_EQ(chosen, QString());
    EXPECT_FALSE(qt_key_exists());
    if (!seen) GTEST_SKIP() << "the system's dialog cannot open here (Wine without a display)";
}

#else

// The file dialog on screen, or null.
QFileDialog* shown_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (dialog != nullptr && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// Answers the next file dialog: chooses `file`, or cancels when it is empty. Whatever is still
// open after a while (the dialog, or a message box it raised) is closed, so that a fault fails
// the test instead of leaving it waiting.
void answer_next_dialog(const QString& file, int tries_left = 200) {
    QTimer::singleShot(50, qApp, [file, tries_left] {
        QFileDialog* dialog = shown_dialog();
        if (dialog == nullptr) {
            if (tries_left > 0) {
                answer_next_dialog(file, tries_left - 1);
            } else {
                ADD_FAILURE() << "no file dialog was shown";
                for (QWidget* w : QApplication::topLevelWidgets()) w->close();
            }
            return;
        }
        if (file.isEmpty()) {
            dialog->reject();
            return;
        }
        // Typed, not selected: a selection is not copied into a name field that has the focus.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(file);
        static_cast<QDialog*>(dialog)->accept();  // public there, and virtual
        QTimer::singleShot(10000, qApp, [] {
            if (QApplication::activeModalWidget() == nullptr && shown_dialog() == nullptr) return;
            ADD_FAILURE() << "the file dialog did not take the file";
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
            }
        });
    });
}

TEST(FileChooser, CancelledOrUsedLeavesNoSettingsFile) {
    // The test's own configuration folder (set by CTest), so that what Qt would write is seen.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_FALSE(config.isEmpty());
    QDir(config).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(config));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString song = dir.filePath(QStringLiteral("song.flac"));
    QFile f(song);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    for (const QString& answer : {QString(), song}) {
        answer_next_dialog(answer);
        const QString chosen = choose_existing_file(nullptr, QString::fromLatin1(kTitle),
                                                    dir.path(), env::audio_filter_string());
        EXPECT_EQ(chosen, answer);
    }
    EXPECT_EQ(QDir(config).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

#endif

}  // namespace
}  // namespace orv::app
