#include "app/file_chooser.h"

#include <QDir>
#include <QFileDialog>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QWidget>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which they build on.
#include <shobjidl.h>
#endif

namespace orv::app {

void keep_no_qt_settings() {
    // A folder inside a device file: no one can make it, so every write fails quietly and every
    // read finds nothing (an empty history, as the dialog should start).
    const QString nowhere = QStringLiteral("/dev/null/orv-keeps-no-settings");
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, nowhere);
        QSettings::setPath(format, QSettings::SystemScope, nowhere);
    }
}

#if defined(_WIN32)

namespace {

// Releases a COM interface when it goes.
template <typename T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p != nullptr) p->Release();
    }
    T* operator->() const { return p; }
};

// "Audio files (*.wav *.flac);;All files (*)" as the system dialog takes it: names and
// ";"-separated patterns.
std::vector<std::pair<std::wstring, std::wstring>> filter_table(const QString& filters) {
    std::vector<std::pair<std::wstring, std::wstring>> table;
    static const QRegularExpression one(QStringLiteral("^(.*)\\(([^()]*)\\)\\s*$"));
    for (const QString& filter : filters.split(QStringLiteral(";;"), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = one.match(filter);
        if (!m.hasMatch()) continue;
        QString patterns = m.captured(2).simplified().replace(QLatin1Char(' '), QLatin1Char(';'));
        if (patterns == QLatin1String("*")) patterns = QStringLiteral("*.*");
        table.emplace_back(m.captured(1).trimmed().toStdWString(), patterns.toStdWString());
    }
    return table;
}

}  // namespace

QString choose_existing_file(QWidget* parent, const QString& title, const QString& folder,
                             const QString& filters) {
    // The window's thread has COM already (Qt starts it); this only makes sure.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    struct ComScope {
        bool ours;
        ~ComScope() {
            if (ours) CoUninitialize();
        }
    } const com_scope{SUCCEEDED(com)};

    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog.p)))) {
        return {};
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST |
                       FOS_DONTADDTORECENT);
    dialog->SetTitle(title.toStdWString().c_str());
    const auto named = filter_table(filters);
    std::vector<COMDLG_FILTERSPEC> types;
    for (const auto& [name, patterns] : named) types.push_back({name.c_str(), patterns.c_str()});
    if (!types.empty()) dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data());
    ComPtr<IShellItem> start;
    const std::wstring start_path = QDir::toNativeSeparators(folder).toStdWString();
    if (SUCCEEDED(
            SHCreateItemFromParsingName(start_path.c_str(), nullptr, IID_PPV_ARGS(&start.p)))) {
        // Forced, not a default: the dialog opens where the program says, not where it was last.
        dialog->SetFolder(start.p);
    }
    const HWND owner =
        parent != nullptr ? reinterpret_cast<HWND>(parent->window()->winId()) : nullptr;
    if (FAILED(dialog->Show(owner))) return {};  // Cancel, or the dialog could not open
    ComPtr<IShellItem> result;
    if (FAILED(dialog->GetResult(&result.p))) return {};
    PWSTR path = nullptr;
    if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) return {};
    const QString chosen = QString::fromWCharArray(path);
    CoTaskMemFree(path);
    return chosen;
}

#else

QString choose_existing_file(QWidget* parent, const QString& title, const QString& folder,
                             const QString& filters) {
    keep_no_qt_settings();
    return QFileDialog::getOpenFileName(parent, title, folder, filters);
}

#endif

}  // namespace orv::app
