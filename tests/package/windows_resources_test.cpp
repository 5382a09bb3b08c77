// The Windows programs carry their own icon (every size of the icon set), version information and
// manifest, read back here the way Explorer and the loader read them.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cstring>
#include <vector>

#include "env/env.h"

#include <windows.h>

namespace {

// Holds a program file open for reading its resources and releases it at the end. The handle is
// null when loading fails, so a test must check it first.
struct Module {
    // The flags map the file as data: none of its code runs.
    explicit Module(const QString& path)
        : handle(LoadLibraryExW(path.toStdWString().c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~Module() {
        if (handle != nullptr) FreeLibrary(handle);
    }
    // A copy would free the same handle twice.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Returns a copy of the bytes, which stays valid after the module is released, or an empty
    // array when any step fails.
    QByteArray resource(const wchar_t* type, int id) const {
        HRSRC found = FindResourceW(handle, MAKEINTRESOURCEW(id), type);
        if (found == nullptr) return {};
        HGLOBAL loaded = LoadResource(handle, found);
        const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
        if (data == nullptr) return {};
        return QByteArray(static_cast<const char*>(data),
                          static_cast<qsizetype>(SizeofResource(handle, found)));
    }

    HMODULE handle;
};

#pragma pack(push, 2)
// Packing to 2 bytes keeps an entry at its stored 14 bytes; default alignment would pad it to 16
// and shift every entry after the first.
struct GroupEntry {  // one image of an icon group, as the resource compiler stores it
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

// Gives an empty string when the file has no version information or lacks the named value.
QString version_string(const QString& path, const wchar_t* name) {
    const std::wstring file = path.toStdWString();
    DWORD ignored = 0;
    std::vector<char> info(GetFileVersionInfoSizeW(file.c_str(), &ignored));
    if (info.empty() ||
        !GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(info.size()), info.data())) {
        return {};
    }
    void* value = nullptr;
    UINT length = 0;
    // Only this one language block is searched; strings stored under another would read back as
    // empty.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return {};
    // value points into info, so the text is copied out before that buffer goes.
    return QString::fromWCharArray(static_cast<const wchar_t*>(value)).trimmed();
}

class ProgramResources : public testing::TestWithParam<const char*> {};

TEST_P(ProgramResources, IconVersionAndManifestReadBack) {
    const QString path = QString::fromUtf8(GetParam());
    const Module module(path);
    ASSERT_NE(module.handle, nullptr) << path.toStdString();

    // The first icon group (what "program.exe,0" names) holds every size of the icon set, each
    // the same picture as the window's own icon file.
    const QByteArray group = module.resource(RT_GROUP_ICON, 1);
    // The header is three 16-bit words with the image count in the last, so 6 bytes must be there
    // before it is read.
    ASSERT_GE(group.size(), 6);
    const int count = *reinterpret_cast<const WORD*>(group.constData() + 4);
    // Nine images, for example, make 6 + 9 * 14 = 132 bytes.
    ASSERT_EQ(group.size(), 6 + count * static_cast<qsizetype>(sizeof(GroupEntry)));
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i) {
        GroupEntry e;
        std::memcpy(&e, group.constData() + 6 + i * sizeof(GroupEntry), sizeof e);
        // A byte ends at 255, so the format writes a width of 256 as 0.
        const int size = e.width == 0 ? 256 : e.width;
        sizes.push_back(size);
        // The group holds only descriptions; the picture is a separate resource found by the
        // entry's id.
        const QImage image = QImage::fromData(module.resource(RT_ICON, e.id));
        ASSERT_FALSE(image.isNull()) << size;
        const QImage file(orv::env::resource_path(QStringLiteral("icons/orv_%1.png").arg(size)));
        // Both sides are brought to one pixel format, so that only the pictures are compared.
        EXPECT_EQ(image.convertToFormat(QImage::Format_RGBA8888),
                  file.convertToFormat(QImage::Format_RGBA8888))
            << size;
    }
    const QStringList icon_files = orv::env::app_icon_files();
    EXPECT_EQ(sizes.size(), static_cast<std::size_t>(icon_files.size()));
    for (int size : {16, 32, 48, 256}) {
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), size), sizes.end()) << size;
    }

    EXPECT_EQ(version_string(path, L"ProductVersion"), QString::fromUtf8(orv::env::APP_VERSION));
    EXPECT_EQ(version_string(path, L"ProductName"), QString::fromUtf8(orv::env::APP_TITLE));
    EXPECT_EQ(version_string(path, L"OriginalFilename"), QFileInfo(path).fileName());

    const QByteArray manifest = module.resource(RT_MANIFEST, 1);
    // The manifest is searched as text, not parsed; an absent one is empty and fails for every
    // part.
    for (const char* part : {"<dpiAwareness", ">PerMonitorV2<", "<longPathAware", "<activeCodePage",
                             ">UTF-8<", "Microsoft.Windows.Common-Controls"}) {
        EXPECT_TRUE(manifest.contains(part)) << part;
    }
}

// Both paths come from the build as macros, and each program gets the full set of checks.
INSTANTIATE_TEST_SUITE_P(Programs, ProgramResources, testing::Values(ORV_EXE_PATH, ORV_CLI_PATH));

}  // namespace
