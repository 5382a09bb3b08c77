/*
 * Checks how an audio path becomes the names of everything written for it. Tables of known answers
 * fix the split of a file name into stem and extension and the last component taken from a path.
 * job_paths is then checked to build the image and report names from that stem, beside the audio
 * or in another folder. The last test works in a real temporary folder, because following links
 * and reporting missing paths depend on the file system.
 */
#include "pipeline/paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "common/errors.h"

namespace orv::pipeline {
namespace {

// The extension starts at the last dot and includes it, so "Song.live.flac" splits into
// "Song.live" and ".flac". A dot at the very start or end begins no extension, which leaves
// ".flac", "song." and ".." whole as stems.
TEST(SplitName, StemAndExtensionRule) {
    struct Case {
        const char* name;
        const char* stem;
        const char* ext;
    };
    const Case cases[] = {
        {"Song.live.flac", "Song.live", ".flac"},
        {"a.b.flac", "a.b", ".flac"},
        {".flac", ".flac", ""},
        {"song.", "song.", ""},
        {"noext", "noext", ""},
        {"Song.MP3", "Song", ".MP3"},
        {"..", "..", ""},
        {"é.wav", "é", ".wav"},
    };
    for (const Case& c : cases) {
        const NameParts p = split_name(QString::fromUtf8(c.name));
        EXPECT_EQ(p.stem, QString::fromUtf8(c.stem)) << c.name;
        EXPECT_EQ(p.ext, QString::fromUtf8(c.ext)) << c.name;
    }
}

TEST(OutputNames, ImagesAndReportBesideTheAudio) {
    // On Windows a path from the root is on the current drive: "Z:/music".
    const QString music = QFileInfo("/").absoluteFilePath() + "music";
    const JobPaths song = job_paths(music + "/Song.live.flac");
    EXPECT_EQ(song.folder, music);
    EXPECT_EQ(song.name, "Song.live.flac");
    EXPECT_EQ(song.stem, "Song.live");
    EXPECT_EQ(
        song.outputs(),
        QStringList({music + "/Song.live_waveform.png", music + "/Song.live_spectrogram_linear.png",
                     music + "/Song.live_spectrogram_log.png", music + "/Song.live_dynamics.png",
                     music + "/Song.live.txt"}));
    EXPECT_EQ(job_paths(music + "/.flac").image(Image::Dynamics), music + "/.flac_dynamics.png");
    EXPECT_EQ(job_paths(music + "/Song.mp3").report, music + "/Song.txt");
    EXPECT_EQ(job_paths(music + "/.flac").report, music + "/.flac.txt");
    // The stem "song." keeps its own dot and ".txt" adds another, hence the two dots.
    EXPECT_EQ(job_paths(music + "/song.").report, music + "/song..txt");

    // Another folder changes where, never the names.
    const QString pics = QFileInfo("/").absoluteFilePath() + "pics";
    const JobPaths elsewhere = job_paths(music + "/Song.live.flac", pics);
    EXPECT_EQ(elsewhere.folder, pics);
    EXPECT_EQ(elsewhere.audio, music + "/Song.live.flac");
    EXPECT_EQ(elsewhere.image(Image::Waveform), pics + "/Song.live_waveform.png");
    EXPECT_EQ(elsewhere.report, pics + "/Song.live.txt");
}

// Trailing separators are dropped before the last component is taken. A backslash separates only
// under Windows rules; elsewhere "a\\b.wav" is one name.
TEST(OutputNames, DisplayNameIsTheLastComponentAsTyped) {
    struct Case {
        const char* path;
        env::Os os;
        const char* name;
    };
    const Case cases[] = {
        {"/music/Song.flac", env::Os::Other, "Song.flac"},
        {"/music/folder//", env::Os::Other, "folder"},
        {"C:\\Music\\Song.mp3", env::Os::Windows, "Song.mp3"},
        {"C:/Music/Song.mp3\\", env::Os::Windows, "Song.mp3"},
        {"a\\b.wav", env::Os::Other, "a\\b.wav"},
        {"Song.wav", env::Os::Mac, "Song.wav"},
    };
    for (const Case& c : cases) EXPECT_EQ(display_name(c.path, c.os), c.name) << c.path;
}

TEST(Resolve, ExpandsHomeFollowsLinksAndNamesMissingPaths) {
    EXPECT_EQ(expand_user("~"), QDir::homePath());
    EXPECT_EQ(expand_user("~/x.wav"), QDir::homePath() + "/x.wav");
#if defined(_WIN32)
    // Other users' folders sit beside one's own.
    const QString users = QFileInfo(QDir::homePath()).absolutePath();
    EXPECT_EQ(expand_user("~root/x.wav"), users + "/root/x.wav");
    EXPECT_EQ(expand_user("~someone\\x"), users + "/someone\\x");
#else
    EXPECT_EQ(expand_user("~root/x.wav"), "/root/x.wav");
    // An unknown user leaves the text as typed instead of raising an error.
    EXPECT_EQ(expand_user("~no_such_user_here/x"), "~no_such_user_here/x");
#endif
    EXPECT_EQ(expand_user("a~/x"), "a~/x");

    QTemporaryDir dir;
    QDir(dir.path()).mkpath("real");
    QDir(dir.path()).mkpath("links");
    QFile f(dir.path() + "/real/t.wav");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
#if !defined(_WIN32)  // there QFile::link makes a shell shortcut, which the file system ignores
    ASSERT_TRUE(QFile::link(dir.path() + "/real/t.wav", dir.path() + "/links/l.wav"));
    // The expected path is made canonical too, since the temporary folder may itself lie behind a
    // link.
    const QString real = QFileInfo(dir.path() + "/real/t.wav").canonicalFilePath();
    EXPECT_EQ(resolve_existing(dir.path() + "/links/l.wav"), real);
#endif
    // The part that exists, links, is resolved, and the missing rest is appended to it as given.
    EXPECT_EQ(resolve_lenient(dir.path() + "/links/missing/x.wav"),
              QFileInfo(dir.path() + "/links").canonicalFilePath() + "/missing/x.wav");

    // A name longer than the file system allows is simply not there.
    EXPECT_THROW(resolve_existing(dir.path() + "/" + QString(300, 'x')), orv::Error);
    try {
        resolve_existing(dir.path() + "/nope.wav");
        // FAIL records the failure and returns without throwing orv::Error, so the catch below
        // cannot hide it.
        FAIL() << "no error";
    } catch (const orv::Error& e) {
        EXPECT_EQ(e.kind(), orv::ErrorKind::NotFound);
        EXPECT_NE(std::string(e.what()).find("nope.wav"), std::string::npos);
    }
}

}  // namespace
}  // namespace orv::pipeline
