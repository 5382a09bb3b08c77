// The controls on a 200 % screen: pictures in device pixels, logical sizes unchanged.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include "controls/orv_meter.h"
#include "controls/rounded_button.h"
#include "controls/rounded_entry.h"

namespace orv::controls {
namespace {

TEST(HiDpi, PicturesAreDrawnAtTheDevicePixelRatio) {
    QWidget win;
    win.resize(1000, 300);
    win.show();
    // Everything below counts on a factor of two, so a window with another ratio ends the test
    // here instead of failing check by check.
    ASSERT_DOUBLE_EQ(win.devicePixelRatioF(), 2.0);

    EntryOptions eo;
    eo.height = 36;
    RoundedEntry entry(&win, nullptr, eo);
    entry.setGeometry(0, 0, 200, 36);
    entry.show();
    const QImage pill = entry.pill();
    EXPECT_EQ(pill.size(), QSize(400, 72));
    EXPECT_EQ(pill.deviceIndependentSize(), QSizeF(200, 36));
    // The layout stays logical: 36 less 10 gives 26, with no doubling.
    EXPECT_EQ(entry.line_edit()->height(), 26);
    // The outline keeps its one logical pixel: two device rows, then the fill.
    EXPECT_EQ(pill.pixelColor(200, 0), eo.border);
    EXPECT_EQ(pill.pixelColor(200, 1), eo.border);
    EXPECT_EQ(pill.pixelColor(200, 2), eo.fill);

    ButtonOptions bo;
    bo.text = "Create";
    RoundedButton button(&win, bo);
    EXPECT_EQ(button.picture().size(), button.size() * 2);

    MeterOptions mo;
    mo.width = 872;
    mo.height = 26;
    mo.radius = 13;
    OrvMeter meter(&win, mo);
    EXPECT_EQ(meter.size(), QSize(872, 26));
    EXPECT_EQ(meter.background().width(), 1744);
    EXPECT_EQ(meter.background().height(), 52);
    meter.set(0.25);
    // A quarter of 872 is 218 logical columns, drawn as 436 device columns.
    EXPECT_EQ(meter.fill().width(), 2 * 218);
}

}  // namespace
}  // namespace orv::controls

int main(int argc, char** argv) {
    // Qt reads this variable while the application object is being built, so it has to be set
    // before the next line. Set any later, it would not change the ratio the test asserts.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
