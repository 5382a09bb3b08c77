// The desktop side of the package: the desktop entry offers the program for every audio type the
// open dialog lists, and the icon set is the logo's emblem with transparent corners.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeDatabase>

#include "env/env.h"

namespace {

QStringList desktop_mime_types() {
    QFile f(qEnvironmentVariable("ORV_TEST_SOURCE_DIR") + "/packaging/orv.desktop");
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("MimeType="))
            return QString::fromUtf8(line.mid(9)).split(';', Qt::SkipEmptyParts);
    }
    return {};
}

TEST(DesktopEntry, OffersEveryAudioTypeTheOpenDialogLists) {
    const QStringList listed = desktop_mime_types();
    ASSERT_FALSE(listed.isEmpty());
    const QMimeDatabase db;
    for (const QString& type : listed) {
        EXPECT_TRUE(db.mimeTypeForName(type).isValid())
            << "unknown MIME type " << type.toStdString();
    }
    for (const std::string_view ext : orv::env::AUDIO_EXTENSIONS) {
        const QString glob =
            QStringLiteral("*.") + QString::fromLatin1(ext.data(), qsizetype(ext.size()));
        const QMimeType type =
            db.mimeTypeForFile("song" + glob.mid(1), QMimeDatabase::MatchExtension);
        // Some containers (.caf, .w64) have no MIME type a desktop could offer.
        if (type.isDefault()) continue;
        bool offered = listed.contains(type.name());
        for (const QString& alias : type.aliases()) offered = offered || listed.contains(alias);
        EXPECT_TRUE(offered) << glob.toStdString() << " is " << type.name().toStdString()
                             << ", which the desktop entry does not list";
    }
}

TEST(AppIcon, IsTheEmblemWithTransparentCorners) {
    const QStringList files = orv::env::app_icon_files();
    ASSERT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QImage icon = QImage(file).convertToFormat(QImage::Format_RGBA8888);
        const int size = QFileInfo(file).completeBaseName().mid(4).toInt();
        ASSERT_EQ(icon.size(), QSize(size, size));
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(size - 1, 0), QPoint(0, size - 1), QPoint(size - 1, size - 1)}) {
            // Lanczos rings a little at the small sizes; the corner still reads as empty.
            EXPECT_LE(icon.pixelColor(corner).alpha(), 8);
        }
        // The middle of each side is inside the emblem's straight edge.
        EXPECT_EQ(icon.pixelColor(size / 2, 0).alpha(), 255);
        EXPECT_EQ(icon.pixelColor(0, size / 2).alpha(), 255);
        // The soft edge keeps the gradient's colour: the logo's dark background was taken out.
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QColor c = icon.pixelColor(x, y);
                if (c.alpha() < 64 || c.alpha() == 255) continue;
                EXPECT_GT(std::max({c.red(), c.green(), c.blue()}), 0xc0)
                    << "dark fringe at " << x << "," << y;
            }
        }
    }
    // At full detail the bars show: the tallest is dark across the middle line, the gap beside it
    // is the gradient.
    const QImage big = QImage(files.last()).convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(big.width(), 256);
    EXPECT_LT(big.pixelColor(118, 128).lightness(), 40);
    EXPECT_GT(big.pixelColor(128, 128).lightness(), 120);
    EXPECT_LT(big.pixelColor(118, 60).lightness(), 40) << "the tallest bar reaches up to here";
    EXPECT_GT(big.pixelColor(118, 40).lightness(), 120) << "and ends below here";
}

}  // namespace
