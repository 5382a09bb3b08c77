/*
 * Checks how orv::env finds the ffmpeg and ffprobe pair, picks the window platform, locates the
 * shipped resources and builds the audio filter. The lookup functions take the system, the folders
 * and the PATH text as arguments, so a test can apply another system's rules on any host by
 * passing an Os value, with real files supplied by a temporary Tree. Two suites are table-driven:
 * each row states a layout and the answer expected from it. EnsureFfmpeg instead works on the
 * process's real PATH and working folder, so it has to put both back.
 */
#include "env/env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using orv::env::Os;

// The folder and all it holds are deleted when the Tree goes out of scope, so the returned paths
// are good only while it lives.
struct Tree {
    QTemporaryDir root;
    QString dir(const QString& name) {
        // mkpath also succeeds for a folder that exists already, so calling dir() again with the
        // same name just gives its path.
        QDir(root.path()).mkpath(name);
        return root.path() + "/" + name;
    }
    QString file(const QString& dir_name, const QString& name, bool executable) {
        const QString path = dir(dir_name) + "/" + name;
        QFile f(path);
        // EXPECT and not ASSERT: a failed ASSERT returns without a value, which a function
        // returning QString cannot do.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        // setPermissions replaces the whole set, so the owner's execute bit is there only when
        // asked for.
        QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner;
        if (executable) perms |= QFile::ExeOwner;
        f.setPermissions(perms);
        return path;
    }
};

// One layout and its expected answers. In the rows below, found is true exactly where missing is
// empty.
struct DiscoveryCase {
    const char* name;
    std::vector<const char*> beside;         // tools in the candidate folder
    std::vector<const char*> on_path;        // executables in a PATH folder
    std::vector<const char*> plain_on_path;  // non-executable files in a PATH folder
    bool path_set;
    bool found;
    // Read only in rows that expect a pair; the others return before it matters.
    bool from_beside;     // the pair comes from the candidate folder, not from PATH
    const char* missing;  // what the messages name, joined by " "
};

class Discovery : public testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, FindsToolsBesideTheProgramOrOnPath) {
    const DiscoveryCase& c = GetParam();
    // Only rows that put executables on PATH are skipped; the rest do not depend on the execute
    // bit and run on Windows too.
    if (orv::env::IS_WIN && !c.on_path.empty()) {
        GTEST_SKIP() << "Windows cannot give a file the POSIX execute bit this rule looks at";
    }
    Tree t;
    const QString beside = t.dir("app");
    for (const char* n : c.beside) t.file("app", n, false);  // existence alone counts beside
    const QString bin = t.dir("bin");
    for (const char* n : c.on_path) t.file("bin", n, true);
    for (const char* n : c.plain_on_path) t.file("bin", n, false);
    // The empty folder comes first, so the search has to go on past an entry that holds neither
    // tool. The colon matches Os::Other, whatever the host is.
    const QString old_path = t.dir("empty") + ":" + bin;

    const auto d = orv::env::locate_ffmpeg(Os::Other, beside,
                                           c.path_set ? std::optional(old_path) : std::nullopt);
    // Only ffprobe missing was told as "'ffmpeg' and 'ffprobe' were not found".
    EXPECT_EQ(orv::env::missing_ffmpeg_tools(Os::Other, beside,
                                             c.path_set ? std::optional(old_path) : std::nullopt)
                  .join(' '),
              c.missing);
    // A mismatch ends the test here, so d is dereferenced below only when it holds a pair.
    ASSERT_EQ(d.has_value(), c.found);
    if (!d) return;
    // Full paths, both from the same place.
    const QString from = c.from_beside ? beside : bin;
    // In one_beside_both_on_path the lone ffmpeg in app must be passed over: both expected paths
    // start with bin, so a pair mixed from the two folders fails.
    EXPECT_EQ(d->ffmpeg, from + "/ffmpeg");
    EXPECT_EQ(d->ffprobe, from + "/ffprobe");
}

TEST(Discovery, MessagesNameWhatIsMissing) {
    // The verb is part of the returned text so that it agrees in number: one name gives "was", two
    // give "were".
    EXPECT_EQ(orv::env::missing_tools_subject({"ffprobe"}), "'ffprobe' was");
    EXPECT_EQ(orv::env::missing_tools_subject({"ffmpeg", "ffprobe"}),
              "'ffmpeg' and 'ffprobe' were");
}

// The closing lambda makes each row's name part of its test name, so names must be unique and free
// of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Discovery,
    testing::Values(
        DiscoveryCase{"both_beside", {"ffmpeg", "ffprobe"}, {}, {}, true, true, true, ""},
        DiscoveryCase{
            "both_beside_path_unset", {"ffmpeg", "ffprobe"}, {}, {}, false, true, true, ""},
        DiscoveryCase{"one_beside_both_on_path",
                      {"ffmpeg"},
                      {"ffmpeg", "ffprobe"},
                      {},
                      true,
                      true,
                      false,
                      ""},
        DiscoveryCase{
            "one_beside_one_on_path", {"ffmpeg"}, {"ffmpeg"}, {}, true, false, false, "ffprobe"},
        DiscoveryCase{"none", {}, {}, {}, true, false, false, "ffmpeg ffprobe"},
        DiscoveryCase{
            "not_executable_on_path", {}, {"ffmpeg"}, {"ffprobe"}, true, false, false, "ffprobe"},
        DiscoveryCase{
            "path_unset", {}, {"ffmpeg", "ffprobe"}, {}, false, false, false, "ffmpeg ffprobe"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Discovery, WindowsUsesSemicolonAndPathext) {
    Tree t;
    const QString beside = t.dir("app");
    t.file("app", "ffmpeg.exe", false);
    t.file("app", "ffprobe.exe", false);
    // The PATH given here plays no part: both tools already sit in the candidate folder.
    const auto d = orv::env::locate_ffmpeg(Os::Windows, beside, QString("C:\\x"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ffprobe, beside + "/ffprobe.exe");

    // On PATH, "ffmpeg" is found as a program file; existence is enough there, and a batch file
    // never counts.
    const QString bin = t.dir("bin");
    t.file("bin", "ffmpeg.exe", false);
    t.file("bin", "ffprobe.bat", false);
    // The folder "nothing" exists but is empty, which leaves PATH as the only source. The same
    // call succeeds once ffprobe.com is added, so the extension alone makes the difference.
    EXPECT_FALSE(orv::env::locate_ffmpeg(Os::Windows, t.dir("nothing"), bin));
    t.file("bin", "ffprobe.com", false);
    const auto on_path = orv::env::locate_ffmpeg(Os::Windows, t.dir("nothing"), bin);
    ASSERT_TRUE(on_path);
    EXPECT_EQ(on_path->ffmpeg, bin + "/ffmpeg.exe");
    EXPECT_EQ(on_path->ffprobe, bin + "/ffprobe.com");
}

TEST(Discovery, PlatformNames) {
    EXPECT_EQ(orv::env::ffmpeg_names(Os::Windows).ffprobe, "ffprobe.exe");
    EXPECT_EQ(orv::env::ffmpeg_names(Os::Mac).ffmpeg, "ffmpeg");
    EXPECT_EQ(orv::env::path_list_separator(Os::Windows), QChar(';'));
    EXPECT_EQ(orv::env::path_list_separator(Os::Other), QChar(':'));
    // On macOS the answer comes from the program's path: MacOS/prog leads to the sibling Resources
    // folder, and the "/res" argument is not used.
    EXPECT_EQ(orv::env::ffmpeg_candidate_dir(Os::Mac, "/A/B.app/Contents/MacOS/prog", "/res"),
              "/A/B.app/Contents/Resources");
    EXPECT_EQ(orv::env::ffmpeg_candidate_dir(Os::Windows, "C:/p/prog.exe", "C:/p"), "C:/p");
}

// Restores the working folder however the test ends.
struct CurrentDirGuard {
    // Read at construction, so the guard must be created before the working folder is changed.
    QString old = QDir::currentPath();
    ~CurrentDirGuard() { QDir::setCurrent(old); }
};

TEST(EnsureFfmpeg, NeverRunsToolsFromTheWorkingFolder) {
    // Tools planted in the working folder, and PATH naming it as ".": neither counts. (The folder
    // beside the test program holds no FFmpeg, so nothing else can be found.)
    Tree t;
    // _ensure_ffmpeg takes no Os argument, so the planted files need the names used on the host.
    const auto tools = orv::env::ffmpeg_names(orv::env::HOST_OS);
    t.file("cwd", tools.ffmpeg, true);
    t.file("cwd", tools.ffprobe, true);
    // Declared after the Tree, so it is destroyed first: the process leaves the temporary folder
    // before that is deleted, which Windows would refuse for a current folder.
    const CurrentDirGuard guard;
    ASSERT_TRUE(QDir::setCurrent(t.dir("cwd")));
    // From here "." leads to the planted tools, so the entry must be turned down for being
    // relative, not for being empty.
    EXPECT_FALSE(orv::env::find_on_path("ffmpeg", Os::Other, ".:cwd", std::nullopt));

    // PATH belongs to the whole process. The results go into locals and the old value is put back
    // before anything is checked.
    const QByteArray old = qgetenv("PATH");
    qputenv("PATH", ".");
    const bool found = orv::env::_ensure_ffmpeg();
    const QByteArray now = qgetenv("PATH");
    qputenv("PATH", old);
    EXPECT_FALSE(found);
    EXPECT_EQ(now, ".");

    // The same tools on an absolute PATH entry are found, and PATH is left as it was.
    const QString sep = orv::env::path_list_separator(orv::env::HOST_OS);
    // This is still the working folder, now written as an absolute path: what counts is how the
    // entry is written, not which folder it names.
    qputenv("PATH", (t.dir("cwd") + sep + "/nonexistent").toLocal8Bit());
    const bool on_path = orv::env::_ensure_ffmpeg();
    const QByteArray kept = qgetenv("PATH");
    qputenv("PATH", old);
    EXPECT_TRUE(on_path);
    EXPECT_EQ(kept, (t.dir("cwd") + sep + "/nonexistent").toLocal8Bit());
}

TEST(WindowPlatform, WindowsGetsQtsOwnFontEngineUnlessAnotherIsNamed) {
    using orv::env::window_platform;
    // An empty result means that the requested platform is to be left alone.
    const std::optional<QString> unchanged;
    struct Case {
        Os os;
        std::optional<QString> requested;
        std::optional<QString> chosen;
    };
    // An unset and an empty request are treated alike. Options already given are kept:
    // "windows:darkmode=2" gets ":fontengine=freetype" appended. A font engine already named,
    // another platform plugin or another system gives no change.
    const Case cases[] = {
        {Os::Windows, std::nullopt, "windows:fontengine=freetype"},
        {Os::Windows, "", "windows:fontengine=freetype"},
        {Os::Windows, "windows", "windows:fontengine=freetype"},
        {Os::Windows, "windows:darkmode=2", "windows:darkmode=2:fontengine=freetype"},
        {Os::Windows, "windows:fontengine=directwrite", unchanged},
        {Os::Windows, "offscreen", unchanged},
        {Os::Other, std::nullopt, unchanged},
        {Os::Mac, "cocoa", unchanged},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window_platform(c.os, c.requested), c.chosen)
            << c.requested.value_or("(unset)").toStdString();
    }
}

TEST(ResourcePath, Joins) {
    EXPECT_EQ(orv::env::join_path("/opt/orv", "orvalen.png"), "/opt/orv/orvalen.png");
    EXPECT_EQ(orv::env::join_path("/opt/orv/", "orvalen.png"), "/opt/orv/orvalen.png");
    // An absolute second part replaces the folder instead of being added to it.
    EXPECT_EQ(orv::env::join_path("/opt/orv", "/abs/x.png"), "/abs/x.png");
    EXPECT_TRUE(orv::env::resource_path(orv::env::ABOUT_IMG).endsWith("/orvalen.png"));
}

struct LayoutCase {
    const char* name;
    Os os;
    const char* exe_dir;
    // These feed the predicate in the test, so no folder has to exist on disk.
    std::vector<const char*> holding;  // folders that hold the shipped files
    const char* expected;
};

class ResourceDir : public testing::TestWithParam<LayoutCase> {};

TEST_P(ResourceDir, FindsTheShippedFilesForEachLayout) {
    const LayoutCase& c = GetParam();
    const QStringList candidates =
        orv::env::resource_dir_candidates(c.os, c.exe_dir, QStringLiteral("../share/orv"));
    // This compares plain text, so candidates must arrive normalised: "/usr/bin" with
    // "../share/orv" has to give "/usr/share/orv", not "/usr/bin/../share/orv".
    const auto has = [&](const QString& dir) {
        for (const char* h : c.holding)
            if (dir == h) return true;
        return false;
    };
    // The last argument is the fallback, expected when no candidate passes the predicate.
    EXPECT_EQ(orv::env::choose_resource_dir(candidates, has, "/home/u"), c.expected);
}

// Rows with two holding folders fix the order of preference: mac_bundle expects Resources ahead of
// share/orv. In exe_unknown the predicate would accept an empty path, yet the fallback is
// expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResourceDir,
    testing::Values(
        LayoutCase{"build_tree", Os::Other, "/src/build/bin", {"/src/build/bin"}, "/src/build/bin"},
        LayoutCase{"installed", Os::Other, "/usr/bin", {"/usr/share/orv"}, "/usr/share/orv"},
        LayoutCase{"installed_prefix_trailing_slash",
                   Os::Other,
                   "/tmp/p/bin/",
                   {"/tmp/p/share/orv"},
                   "/tmp/p/share/orv"},
        // A copy beside the program wins over an installed one: a build tree run next to an
        // installed package uses its own files.
        LayoutCase{
            "beside_wins", Os::Other, "/usr/bin", {"/usr/bin", "/usr/share/orv"}, "/usr/bin"},
        LayoutCase{"windows_folder", Os::Windows, "C:/Orv", {"C:/Orv"}, "C:/Orv"},
        LayoutCase{
            "windows_installed", Os::Windows, "C:/p/bin", {"C:/p/share/orv"}, "C:/p/share/orv"},
        LayoutCase{"mac_bundle",
                   Os::Mac,
                   "/A/Orv.app/Contents/MacOS",
                   {"/A/Orv.app/Contents/Resources", "/A/Orv.app/Contents/share/orv"},
                   "/A/Orv.app/Contents/Resources"},
        LayoutCase{"mac_prefix", Os::Mac, "/opt/h/bin", {"/opt/h/share/orv"}, "/opt/h/share/orv"},
        // Only macOS looks into a bundle's Resources folder.
        LayoutCase{"resources_not_on_linux",
                   Os::Other,
                   "/x/Contents/MacOS",
                   {"/x/Contents/Resources"},
                   "/home/u"},
        LayoutCase{"nowhere", Os::Other, "/usr/bin", {}, "/home/u"},
        LayoutCase{"exe_unknown", Os::Other, "", {""}, "/home/u"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResourceDir, CwdFallbackIsAbsolute) {
    const auto none = [](const QString&) { return false; };
    // A relative fallback would point elsewhere after a change of working folder.
    EXPECT_EQ(orv::env::choose_resource_dir({}, none, "rel"), QDir("rel").absolutePath());
}

TEST(AppIcon, EverySizeInTheResourceDirectorySmallestFirst) {
    // The build makes the icon set into the resource directory the test programs share.
    const QStringList files = orv::env::app_icon_files();
    QStringList names;
    for (const QString& f : files) names << QFileInfo(f).fileName();
    // The order is by number: sorting by name would put orv_128.png before orv_16.png.
    EXPECT_EQ(names.join(' '),
              "orv_16.png orv_22.png orv_24.png orv_32.png orv_48.png orv_64.png orv_96.png "
              "orv_128.png orv_256.png");
    for (const QString& f : files) EXPECT_TRUE(f.startsWith(orv::env::resource_dir() + "/icons/"));
}

// The dialog offered 9 extensions while a folder scan took 33.
TEST(Constants, FilterStringOffersEveryAudioExtensionAndAllFiles) {
    const QString filters = orv::env::audio_filter_string();
    // These two checks must come first, because the slicing below counts on this exact opening and
    // ending.
    ASSERT_TRUE(filters.startsWith("Audio files (*.aac *.ac3 *.aif ")) << filters.toStdString();
    ASSERT_TRUE(filters.endsWith(" *.wma *.wv);;All files (*)")) << filters.toStdString();
    const QString audio = filters.section(';', 0, 0);
    // "Audio files (" is 13 characters; taking 14 off the length also drops the closing bracket,
    // leaving only the patterns.
    const QStringList globs = audio.mid(13, audio.size() - 14).split(' ');
    // Stops here on a mismatch, since the loop uses one index for both lists and so checks their
    // order too.
    ASSERT_EQ(globs.size(), qsizetype(orv::env::AUDIO_EXTENSIONS.size()));
    for (std::size_t i = 0; i < orv::env::AUDIO_EXTENSIONS.size(); ++i) {
        EXPECT_EQ(globs[qsizetype(i)].toStdString(),
                  "*." + std::string(orv::env::AUDIO_EXTENSIONS[i]));
    }
}

}  // namespace
