#include "pipeline/paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "env/errors.h"

namespace orv::pipeline {
namespace {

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
    EXPECT_EQ(image_path("/music/Song.live.flac", "waveform"), "/music/Song.live_waveform.png");
    EXPECT_EQ(image_path("/music/.flac", "dynamics"), "/music/.flac_dynamics.png");
    EXPECT_EQ(report_path("/music/Song.mp3"), "/music/Song.txt");
    EXPECT_EQ(report_path("/music/.flac"), "/music/.flac.txt");
    EXPECT_EQ(report_path("/music/song."), "/music/song..txt");
}

TEST(Resolve, ExpandsHomeFollowsLinksAndNamesMissingPaths) {
    EXPECT_EQ(expand_user("~"), QDir::homePath());
    EXPECT_EQ(expand_user("~/x.wav"), QDir::homePath() + "/x.wav");
    EXPECT_EQ(expand_user("~root/x.wav"), "/root/x.wav");
    EXPECT_EQ(expand_user("~no_such_user_here/x"), "~no_such_user_here/x");
    EXPECT_EQ(expand_user("a~/x"), "a~/x");

    QTemporaryDir dir;
    QDir(dir.path()).mkpath("real");
    QDir(dir.path()).mkpath("links");
    QFile f(dir.path() + "/real/t.wav");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(QFile::link(dir.path() + "/real/t.wav", dir.path() + "/links/l.wav"));
    const QString real = QFileInfo(dir.path() + "/real/t.wav").canonicalFilePath();
    EXPECT_EQ(resolve_existing(dir.path() + "/links/l.wav"), real);
    EXPECT_EQ(resolve_lenient(dir.path() + "/links/missing/x.wav"),
              QFileInfo(dir.path() + "/links").canonicalFilePath() + "/missing/x.wav");

    // A name longer than the file system allows is simply not there.
    EXPECT_THROW(resolve_existing(dir.path() + "/" + QString(300, 'x')), orv::Error);
    try {
        resolve_existing(dir.path() + "/nope.wav");
        FAIL() << "no error";
    } catch (const orv::Error& e) {
        EXPECT_EQ(e.kind(), "FileNotFoundError");
        EXPECT_NE(std::string(e.what()).find("nope.wav"), std::string::npos);
    }
}

}  // namespace
}  // namespace orv::pipeline
