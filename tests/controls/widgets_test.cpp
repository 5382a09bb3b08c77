/*
 * Drives the font rule, the rounded field, the rounded button and the progress meter through their
 * public calls and through synthetic Qt events, then reads back the pictures and sizes they
 * report. The controls are mostly stack objects inside a freshly made window, so one test's
 * control state does not reach the next. Expected pixels come from the raster helpers or from
 * arithmetic done by hand. Event-driven checks work at once because the events are delivered
 * synchronously; only the animation tests wait, and they run the event loop while doing so.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <thread>

#include "controls/orv_meter.h"
#include "controls/raster.h"
#include "controls/rounded_button.h"
#include "controls/rounded_entry.h"
#include "controls/ui_font.h"

namespace orv::controls {
namespace {

using raster::Rgba;

// A shown top-level window on the dark background, so that resizes reach the controls at once.
std::unique_ptr<QWidget> dark_window(int w = 1000, int h = 300) {
    // The callers declare this window before the controls they put in it. Locals are destroyed in
    // reverse order, so a control leaves its parent first; otherwise the window would delete a
    // child that lives on the stack.
    auto win = std::make_unique<QWidget>();
    QPalette pal = win->palette();
    pal.setColor(QPalette::Window, QColor("#0f0f0f"));
    win->setPalette(pal);
    win->resize(w, h);
    win->show();
    return win;
}

// --- font rule ---------------------------------------------------------------------------------

TEST(UiFont, FamilyAndSizeFollowThePlatform) {
    struct Case {
        env::Os os;
        bool bold, underline;
        FontChoice want;
    };
    const Case cases[] = {
        {env::Os::Windows, false, false, {"Segoe UI", 10, false, false}},
        {env::Os::Mac, true, false, {"Helvetica", 14, true, false}},
        {env::Os::Other, false, true, {"Helvetica", 14, false, true}},
    };
    for (const auto& c : cases) {
        // The two numbers are the size on Windows and the size elsewhere; the platform argument
        // selects between them, so all three rules can be tested on any machine.
        const FontChoice got = ui_font_choice(c.os, 10, 14, c.bold, c.underline);
        EXPECT_EQ(got.family, c.want.family);
        EXPECT_EQ(got.point_size, c.want.point_size);
        EXPECT_EQ(got.bold, c.want.bold);
        EXPECT_EQ(got.underline, c.want.underline);
        const QFont f = to_qfont(got);
        EXPECT_EQ(f.family(), c.want.family);
        EXPECT_EQ(f.pointSize(), c.want.point_size);
        EXPECT_EQ(f.bold(), c.want.bold);
        EXPECT_EQ(f.underline(), c.want.underline);
    }
    // Qt tries the families in this order, so the order is compared as well as the names.
    const QStringList windows = to_qfont(ui_font_choice(env::Os::Windows, 10, 14)).families();
    EXPECT_EQ(windows, QStringList({"Segoe UI", "Tahoma", "DejaVu Sans"}));
}

TEST(UiFont, OnWindowsTheFontInUseIsOneOfTheRule) {
    // QFontInfo reports the font that was actually matched, not the one requested, so the result
    // depends on the fonts installed on the machine.
    if (!env::IS_WIN) GTEST_SKIP() << "the fallbacks are for Windows";
    // Whatever this system has, the text never lands in an arbitrary font.
    const QString used = QFontInfo(ui_font(10, 14)).family();
    EXPECT_TRUE(QStringList({"Segoe UI", "Tahoma", "DejaVu Sans"}).contains(used))
        << used.toStdString();
}

// --- rounded field -----------------------------------------------------------------------------

QImage reference_pill(int w, int h, int r, const EntryOptions& o) {
    // The box's corners are inclusive, hence w - 1 and h - 1: the whole outline lies inside the
    // picture. Comparing with this ties the field's pill to the raster routine, pixel for pixel.
    raster::Image img = raster::transparent(w, h);
    raster::rounded_rectangle(img, {0, 0, w - 1, h - 1}, r, raster::from_qcolor(o.fill),
                              raster::from_qcolor(o.border));
    return raster::to_qimage(img);
}

TEST(RoundedEntry, PillWidthRadiusAndTextFieldPlacement) {
    struct Case {
        int container_w, height, radius;
        int pill_w, pill_r;
    };
    const Case cases[] = {
        {300, 36, 14, 300, 14},  // the main window's field
        {20, 34, 14, 40, 14},    // narrower than 40: a 40-pixel pill, clipped
        {70, 60, 40, 70, 30},    // radius over half the height: a pill, not an ellipse
    };
    auto win = dark_window();
    for (const auto& c : cases) {
        EntryOptions o;
        o.height = c.height;
        o.radius = c.radius;
        RoundedEntry entry(win.get(), nullptr, o);
        EXPECT_TRUE(entry.pill().isNull()) << "no pill before the first layout";
        entry.setGeometry(0, 0, c.container_w, c.height);
        entry.show();

        const QImage pill = entry.pill();
        ASSERT_EQ(pill.size(), QSize(c.pill_w, c.height)) << c.container_w;
        EXPECT_EQ(pill, reference_pill(c.pill_w, c.height, c.pill_r, o)) << c.container_w;
        // Runs for the third case only, where 40 is cut to 60 / 2 = 30. It proves that the
        // comparison above can tell the two radii apart.
        if (c.radius != c.pill_r) {
            EXPECT_NE(pill, reference_pill(c.pill_w, c.height, c.radius, o))
                << "radius not clamped";
        }

        const QRect field = entry.line_edit()->geometry();
        // The text field leaves 5 pixels above and below. With height 36 it is 26 high and its top
        // is 18 - 13 = 5.
        EXPECT_EQ(field.height(), c.height - 10);
        EXPECT_EQ(field.left(), o.padx);
        // Left-middle point at (padx, height // 2).
        EXPECT_EQ(field.top(), c.height / 2 - (c.height - 10) / 2);
        // The width follows the pill, not the container: in a container of 20 the field is laid
        // out for a pill of 40 and is clipped along with it.
        EXPECT_EQ(field.width(), c.pill_w - 2 * o.padx);
    }
}

TEST(RoundedEntry, TallerContainerKeepsTheFieldHeightCentred) {
    auto win = dark_window();
    EntryOptions o;
    o.height = 36;
    RoundedEntry entry(win.get(), nullptr, o);
    entry.setGeometry(0, 0, 200, 80);
    entry.show();
    EXPECT_EQ(entry.pill().height(), 36);
    // The pill keeps its 36 pixels and is centred in 80, so it begins at 22 and the text field at
    // 27. mapTo gives the position relative to the entry, whichever widget is the field's direct
    // parent.
    EXPECT_EQ(entry.line_edit()->mapTo(&entry, QPoint(0, 0)).y(), (80 - 36) / 2 + 5);
}

// WCAG's relative luminance of an sRGB colour.
double luminance(QColor c) {
    // Undoes the sRGB transfer curve, because luminance is a weighted sum of linear light. The
    // curve is a straight line near black and a power above it.
    const auto lin = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    // The order of the arguments does not matter. The 0.05 keeps the divisor above zero: black
    // against white gives 1.05 / 0.05 = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The hint was drawn in the desktop palette's colour, meant for a light field, whenever the style
// was not Fusion (Windows' own styles): dark grey on the dark fill.
TEST(RoundedEntry, HintIsReadableUnderEveryStyleAndDesktopPalette) {
    const QPalette saved = QApplication::palette();
    for (const char* name : {"Fusion", "Windows"}) {
        // QWidget::setStyle does not take ownership. The style is declared before the window and
        // the entry so that it outlives both.
        std::unique_ptr<QStyle> style(QStyleFactory::create(QString::fromLatin1(name)));
        ASSERT_NE(style, nullptr) << name;
        // A light desktop, as Windows has by default.
        QApplication::setPalette(style->standardPalette());
        auto win = dark_window(400, 60);
        RoundedEntry entry(win.get());
        entry.line_edit()->setStyle(style.get());
        entry.line_edit()->setPlaceholderText(QStringLiteral("Type the path of an audio file"));
        entry.setGeometry(0, 0, 380, 36);
        entry.show();
        const QImage shot = entry.line_edit()->grab().toImage();
        double best = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                // The best contrast found in the picture stands for the text, since pixels at the
                // edges of the letters are blended with the fill and would read lower.
                best = std::max(best, contrast(shot.pixelColor(x, y), palette::kField));
            }
        }
        // 4.5 is WCAG's minimum contrast for text of normal size.
        EXPECT_GE(best, 4.5) << name;
        // Detaches the line edit from the borrowed style before either of them is destroyed.
        entry.line_edit()->setStyle(nullptr);
    }
    // The application palette is shared by the whole process, so it is put back for the tests that
    // follow.
    QApplication::setPalette(saved);
}

TEST(RoundedEntry, SharedTextValueGoesBothWays) {
    auto win = dark_window();
    // The entries are given a pointer to this value, so it is declared first and destroyed after
    // them.
    TextVariable path;
    path.set("/music/a.wav");
    RoundedEntry first(win.get(), &path);
    RoundedEntry second(win.get(), &path);
    EXPECT_EQ(first.get(), "/music/a.wav");
    EXPECT_EQ(first.line_edit()->text(), "/music/a.wav");

    path.set("/music/b.flac");
    EXPECT_EQ(first.line_edit()->text(), "/music/b.flac");

    // Emptied first, so that the typed characters form the whole text instead of being added to
    // the old path.
    first.line_edit()->clear();
    QTest::keyClicks(first.line_edit(), "/x.mp3");
    EXPECT_EQ(path.get(), "/x.mp3");
    EXPECT_EQ(second.line_edit()->text(), "/x.mp3");

    // A change made through one entry travels through the shared value to the other.
    second.set("/y.ogg");
    EXPECT_EQ(first.get(), "/y.ogg");

    // With no shared value passed in, the entry supplies one itself, so callers can still get a
    // non-null pointer from textvariable().
    RoundedEntry own(win.get());
    ASSERT_NE(own.textvariable(), nullptr);
    own.set("own text");
    EXPECT_EQ(own.line_edit()->text(), "own text");
    EXPECT_EQ(own.textvariable()->get(), "own text");
}

// --- rounded button ----------------------------------------------------------------------------

TEST(RoundedButton, SizeComesFromCaptionWidthAndLineSpacing) {
    auto win = dark_window();
    // These metrics must come from the same bold font as the caption; a regular face would have
    // other advances.
    const QFontMetrics fm(ui_font(10, 14, true));
    struct Case {
        QString text;
        QSize padding;
    };
    const Case cases[] = {{"", {20, 10}}, {"Create", {20, 10}}, {"Browse\u2026", {5, 2}}};
    for (const auto& c : cases) {
        ButtonOptions o;
        o.text = c.text;
        o.padding = c.padding;
        RoundedButton b(win.get(), o);
        // The width is the caption's advance plus the padding on both sides, the height one line
        // spacing plus the padding above and below. The picture must match it exactly.
        const QSize want(fm.horizontalAdvance(c.text) + 2 * c.padding.width(),
                         fm.lineSpacing() + 2 * c.padding.height());
        EXPECT_EQ(b.size(), want) << c.text.toStdString();
        EXPECT_EQ(b.picture().size(), want);
    }
    ButtonOptions empty;
    RoundedButton b(win.get(), empty);
    // An empty caption adds no width, which leaves the default padding alone: 2 * 20 = 40 across,
    // and 2 * 10 added to the line spacing.
    EXPECT_EQ(b.width(), 40);
    EXPECT_EQ(b.height(), fm.lineSpacing() + 20);
}

// The moves a pointer script can make, including two that are state changes made by the program
// and not by the mouse.
enum class Act {
    Enter,
    Leave,
    Press,
    Release,
    ReleaseOutside,
    RightPress,
    RightRelease,
    Disable,
    Enable
};

// One move together with what must hold right after it. The command count is a running total for
// the script, not the runs caused by this step.
struct Step {
    Act act;
    const char* face;  // expected face afterwards; nullptr: not checked
    int commands;      // expected command runs so far
};

// Turns an action into a real Qt event or a state call. Enter and Leave are sent by hand because
// the system's cursor does not move; delivery is synchronous, so the caller can check the face as
// soon as this returns.
void perform(RoundedButton& b, Act act) {
    const QPoint inside(5, 5), outside(-300, -200);
    switch (act) {
        case Act::Enter: {
            QEnterEvent e(inside, b.mapToGlobal(inside), b.mapToGlobal(inside));
            QApplication::sendEvent(&b, &e);
            break;
        }
        case Act::Leave: {
            QEvent e(QEvent::Leave);
            QApplication::sendEvent(&b, &e);
            break;
        }
        case Act::Press:
            QTest::mousePress(&b, Qt::LeftButton, {}, inside);
            break;
        case Act::Release:
            QTest::mouseRelease(&b, Qt::LeftButton, {}, inside);
            break;
        // Dragged off: the release happens far from the button; the toolkit's grab still brings it.
        case Act::ReleaseOutside:
            QTest::mouseRelease(&b, Qt::LeftButton, {}, outside);
            break;
        case Act::RightPress:
            QTest::mousePress(&b, Qt::RightButton, {}, inside);
            break;
        case Act::RightRelease:
            QTest::mouseRelease(&b, Qt::RightButton, {}, inside);
            break;
        case Act::Disable:
            b.set_state(RoundedButton::State::Disabled);
            break;
        case Act::Enable:
            b.set_state(RoundedButton::State::Normal);
            break;
    }
}

TEST(RoundedButton, PointerScripts) {
    const char* rest = "#1e1e1e";
    const char* hover = "#2a2a2a";
    const char* pressed = "#333333";
    struct Script {
        const char* name;
        std::vector<Step> steps;
    };
    // A press arms the button, and the next left release runs the command wherever the pointer is
    // by then. Disabling blocks the command but not the faces. In the third script the button is
    // pressed after Leave with no new Enter, and the release still shows the hover face.
    const std::vector<Script> scripts = {
        {"click",
         {{Act::Enter, hover, 0},
          {Act::Press, pressed, 0},
          {Act::Release, hover, 1},
          {Act::Leave, rest, 1}}},
        {"drag off before release still clicks",
         {{Act::Enter, hover, 0},
          {Act::Press, pressed, 0},
          {Act::Leave, rest, 0},
          {Act::ReleaseOutside, nullptr, 1}}},
        {"disabled: faces follow, no command",
         {{Act::Disable, rest, 0},
          {Act::Enter, hover, 0},
          {Act::Press, pressed, 0},
          {Act::Release, hover, 0},
          {Act::Leave, rest, 0},
          {Act::Enable, rest, 0},
          {Act::Press, pressed, 0},
          {Act::Release, hover, 1}}},
        {"secondary button and stray release do nothing",
         {{Act::RightPress, rest, 0}, {Act::RightRelease, rest, 0}, {Act::Release, rest, 0}}},
    };
    for (const auto& s : scripts) {
        // Every script gets its own window, counter and button, so a press or state left over from
        // one cannot affect the next.
        auto win = dark_window();
        int runs = 0;
        ButtonOptions o;
        o.text = "Create";
        // The counter is captured by reference, so it has to outlive the button; it does, being
        // declared earlier.
        o.command = [&runs] { ++runs; };
        RoundedButton b(win.get(), o);
        b.move(400, 100);
        b.show();
        for (std::size_t i = 0; i < s.steps.size(); ++i) {
            perform(b, s.steps[i].act);
            EXPECT_EQ(runs, s.steps[i].commands) << s.name << ", step " << i;
            if (s.steps[i].face) {
                EXPECT_EQ(b.face(), QColor(s.steps[i].face)) << s.name << ", step " << i;
            }
        }
        // This also covers the step whose face is not checked, the release far outside the button.
        EXPECT_NE(b.face(), QColor(pressed)) << s.name << ": never left looking pressed";
    }
}

TEST(RoundedButton, StateSwitchDrawsNothingAndKeysDoNothing) {
    auto win = dark_window();
    int runs = 0;
    ButtonOptions o;
    o.text = "Create";
    o.command = [&runs] { ++runs; };
    RoundedButton b(win.get(), o);
    b.show();
    // A pixmap's or image's cache key changes when its contents are altered or replaced, so an
    // equal key shows that nothing was redrawn, which comparing pixels could not.
    const qint64 before = b.picture().cacheKey();
    b.set_state(RoundedButton::State::Disabled);
    b.set_state(RoundedButton::State::Normal);
    EXPECT_EQ(b.picture().cacheKey(), before);

    EXPECT_EQ(b.focusPolicy(), Qt::NoFocus);
    // The events go straight to the button, past the focus rule checked above, so this shows that
    // the button itself ignores the keys.
    for (int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(&b, &press);
        QApplication::sendEvent(&b, &release);
    }
    EXPECT_EQ(runs, 0);
}

TEST(RoundedButton, CommandThatDestroysItsWindowEndsTheRelease) {
    auto* dialog = new QWidget;
    dialog->resize(200, 100);
    ButtonOptions o;
    o.text = "Exit";
    // Deleting the dialog also deletes its child, the button, while that button is still handling
    // the release. Once the command has run, the handler must not touch the object any more.
    o.command = [dialog] { delete dialog; };
    // The button lives on the heap because its parent deletes it; the QPointer turns null when
    // that happens, which is what the last check reads.
    QPointer<RoundedButton> b = new RoundedButton(dialog, o);
    dialog->show();
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));  // runs under the sanitizers
    EXPECT_TRUE(b.isNull());
}

// --- progress meter ----------------------------------------------------------------------------

MeterOptions main_window_meter() {
    MeterOptions o;
    o.width = 872;
    o.height = 26;
    o.radius = 13;
    return o;
}

TEST(OrvMeter, GlossLayerWithTheDefaults) {
    const MeterOptions d;
    // An even and an odd height: h / 2 is 12 for both, so rows 0 to 11 are the upper half and the
    // spare row of 25 goes to the lower one.
    for (int h : {24, 25}) {
        const raster::Image g = OrvMeter::_gloss_layer(10, h, d.gloss_top, d.gloss_bottom);
        for (int y = 0; y < h; ++y)
            for (int x : {0, 9})
                EXPECT_EQ(g.pixel(x, y), (y < h / 2 ? Rgba{32, 32, 32, 4} : Rgba{0, 0, 0, 36}))
                    << h << " " << y;
    }
}

TEST(OrvMeter, BackgroundPixels) {
    // Defaults, 100 x 24: track #181818, outline (255, 255, 255, 28) written over it, then the
    // gloss composited over everything.
    struct Case {
        int x, y;
        Rgba want;
        const char* where;
    };
    // At the top outline the alpha is 4 + 28 * 251 / 255 = 31.6, so 32, and the colour (32 * 4 +
    // 255 * 27.56) / 31.56 = 227. On the last row the lower gloss darkens the track: 24 * 219 /
    // 255 = 20.6, so 21. Had the outline been blended over the track instead of written, alpha
    // would be 255 along the edge.
    const Case cases[] = {
        {50, 5, {24, 24, 24, 255}, "track under the upper gloss"},
        {50, 23, {21, 21, 21, 255}, "last row: track, its outline row fell outside"},
        {50, 0, {227, 227, 227, 32}, "top outline under the upper gloss"},
        {0, 12, {102, 102, 102, 60}, "left end outline under the lower gloss"},
        {99, 12, {21, 21, 21, 255}, "right end less its last column: track"},
        {0, 0, {32, 32, 32, 4}, "transparent corner: only the gloss"},
    };
    const raster::Image bg = OrvMeter::_render_bg(100, 24, 12, MeterOptions{});
    for (const auto& c : cases) EXPECT_EQ(bg.pixel(c.x, c.y), c.want) << c.where;
}

TEST(OrvMeter, GradientColumns) {
    // #60a5fa -> #a78bfa at 70 % -> #7c3aed, truncated, then lightened by (255, 255, 255, 40).
    struct Case {
        int w, x;
        Rgba want;
    };
    // Column x lies at x / (w - 1), so column 3 of 11 is at 0.3, which is 3/7 of the way to the
    // middle colour. Green goes from 165 to 153.86, is cut to 153 and lightened to 153 + 102 * 40
    // / 255 = 169; rounding up to 154 would have given 170. Width 1 would divide by zero, hence
    // its own case.
    const Case cases[] = {
        {11, 0, {121, 179, 251, 255}},  // left end
        {11, 3, {146, 169, 251, 255}},  // 153.86 truncates to 153 before lightening
        {11, 7, {181, 157, 251, 255}},  // exactly 70 %: the middle colour
        {11, 10, {145, 89, 240, 255}},  // right end
        {1, 0, {145, 89, 240, 255}},    // a single column counts as the right end
    };
    for (const auto& c : cases) {
        const raster::Image g = OrvMeter::_render_grad(c.w, 3, MeterOptions{});
        for (int y = 0; y < 3; ++y) EXPECT_EQ(g.pixel(c.x, y), c.want) << c.w << " " << c.x;
    }
}

TEST(OrvMeter, SetClampsAndCutsTheFillFromTheGradient) {
    auto win = dark_window();
    MeterOptions o;
    o.width = 100;
    OrvMeter m(win.get(), o);
    struct Case {
        double value, stored;
        int fill_w;  // 0: no fill shown
    };
    // The fill's width is the fraction times 100, truncated: 0.009 gives 0.9 and so no fill,
    // although the fraction itself is kept. NaN, which no ordinary comparison would clamp, must be
    // stored as 0.
    const Case cases[] = {
        {-0.5, 0.0, 0},  {2.0, 1.0, 100}, {0.009, 0.009, 0},
        {0.01, 0.01, 1}, {0.5, 0.5, 50},  {std::nan(""), 0.0, 0},
    };
    for (const auto& c : cases) {
        m.set(c.value);
        EXPECT_DOUBLE_EQ(m.frac(), c.stored) << c.value;
        EXPECT_EQ(m.fill().width(), c.fill_w) << c.value;
        if (c.fill_w > 0) {
            EXPECT_EQ(m.fill().height(), 24);
        }
    }
    // The fill reveals the gradient's own columns; it is not squeezed.
    m.set(0.5);
    // Had the whole gradient been squeezed into the 50 columns, column 20 would show the colour of
    // about column 40.
    for (int x : {20, 30}) {
        Rgba f = m.fill().pixel(x, 12), g = m.gradient().pixel(x, 12);
        // Only colours are compared, so the fill's alpha is replaced by the gradient's first.
        f.a = g.a;
        EXPECT_EQ(f, g) << x;
    }
}

TEST(OrvMeter, NarrowFillsFollowTheCornerMeetingRule) {
    // The main window's meter: radius 13, height 26, fill box (0, 0) to (fw, 26). Shapes are told
    // apart by the fully opaque pixels down the left column (a straight side) and along the top
    // row (a straight top).
    struct Case {
        int fw;
        int full_left, full_top;
        const char* shape;
    };
    // A straight run is the box's side less twice the radius, with both ends counted. At fw 10 the
    // box is 11 x 27 and the radius 5, so the left side has 27 - 10 = 17 full pixels and the top
    // 11 - 10 = 1. At fw 28 the radius is the full 13, and the top has 29 - 26 = 3.
    const Case cases[] = {
        {10, 17, 1, "upright capsule, diameter 11"},
        {24, 3, 1, "upright capsule, diameter 25"},
        {25, 1, 0, "ellipse inscribed in 26 x 27"},
        {26, 1, 1, "circle of diameter 27"},
        {27, 1, 0, "ellipse inscribed in 28 x 27"},
        {28, 1, 3, "half-circle ends, straight top of 3 pixels"},
        {40, 1, 15, "half-circle ends, straight top of 15 pixels"},
    };
    auto win = dark_window();
    OrvMeter m(win.get(), main_window_meter());
    for (const auto& c : cases) {
        // Half a column is added so that truncation gives exactly fw: 10.5 / 872 * 872 stays near
        // 10.5, whereas 10 / 872 * 872 might come out just below 10 and lose a column.
        m.set((c.fw + 0.5) / 872);
        const raster::Image& f = m.fill();
        ASSERT_EQ(f.width(), c.fw);
        int left = 0, top = 0;
        for (int y = 0; y < f.height(); ++y) left += f.pixel(0, y).a == 255;
        for (int x = 0; x < f.width(); ++x) top += f.pixel(x, 0).a == 255;
        EXPECT_EQ(left, c.full_left) << c.fw << ": " << c.shape;
        EXPECT_EQ(top, c.full_top) << c.fw << ": " << c.shape;
        // The box's last column is lost; the rest mirrors about the box's centre line.
        for (int y = 0; y < f.height(); ++y)
            for (int x = 1; x < c.fw; ++x)
                ASSERT_EQ(f.pixel(x, y).a, f.pixel(c.fw - x, y).a) << c.fw << " " << x << "," << y;
    }
}

TEST(OrvMeter, EaseIsSmoothstep) {
    // Smoothstep is t * t * (3 - 2 * t): for 0.25 that is 0.0625 * 2.5 = 0.15625.
    const std::pair<double, double> cases[] = {{0, 0}, {0.25, 0.15625}, {0.5, 0.5}, {1, 1}};
    for (auto [t, want] : cases) EXPECT_DOUBLE_EQ(OrvMeter::_ease(t), want);
}

TEST(OrvMeter, StartStopAndCycleLength) {
    auto win = dark_window();
    OrvMeter m(win.get(), main_window_meter());
    // A cycle shorter than 300 ms is raised to 300; longer ones are taken as asked.
    const std::pair<int, int> cycles[] = {{100, 300}, {300, 300}, {2200, 2200}};
    for (auto [asked, want] : cycles) {
        m.start(asked);
        EXPECT_TRUE(m.running());
        EXPECT_EQ(m.cycle_ms(), want) << asked;
        m.stop();
    }

    m.start(1000);
    const auto t0 = m.started_at();
    // Lets the clock move on, so that a second start that did reset the animation would show a
    // different start time.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m.start(300);  // already running: nothing changes
    EXPECT_EQ(m.started_at(), t0);
    EXPECT_EQ(m.cycle_ms(), 1000);

    // The bar moves while running.
    std::set<double> seen;
    for (int i = 0; i < 10; ++i) {
        // qWait keeps the event loop running, which the animation needs for its ticks; a plain
        // sleep would freeze the bar.
        QTest::qWait(30);
        seen.insert(m.frac());
    }
    // More than two distinct values are asked for, and no exact ones, because the timing of ticks
    // varies with the machine's load.
    EXPECT_GT(seen.size(), 2u);

    m.stop();
    EXPECT_FALSE(m.running());
    EXPECT_EQ(m.frac(), 0.0);
    EXPECT_TRUE(m.fill().empty());
    QTest::qWait(50);  // a tick already scheduled finds the animation stopped
    EXPECT_EQ(m.frac(), 0.0);
}

TEST(OrvMeter, Resize) {
    auto win = dark_window();
    OrvMeter m(win.get(), main_window_meter());
    m.set(0.5);
    // The counter is read after the first fill is set, so the check below sees only what the
    // resize itself renders.
    const int renders = m.renders();

    m.resize(872);
    EXPECT_EQ(m.renders(), renders) << "same width renders nothing";

    struct Case {
        int asked, want;
    };
    // Widths below 10, negative ones included, are raised to 10. The fraction stays 0.5
    // throughout, so the fill is 5 columns at width 10 and 200 at width 400.
    const Case cases[] = {{5, 10}, {-20, 10}, {400, 400}};
    for (const auto& c : cases) {
        m.resize(c.asked);
        EXPECT_EQ(m.bar_width(), c.want);
        EXPECT_EQ(m.width(), c.want);
        EXPECT_EQ(m.height(), 26);
        EXPECT_EQ(m.background().width(), c.want);
        EXPECT_EQ(m.gradient().width(), c.want);
        EXPECT_EQ(m.fill().width(), c.want / 2) << "the fraction is shown again";
    }
}

TEST(OrvMeter, ResizeWhileRunningKeepsAnimating) {
    auto win = dark_window();
    OrvMeter m(win.get(), main_window_meter());
    m.start(300);
    QTest::qWait(20);
    // Changes the width in the middle of a cycle: the meter must go on from the new pictures
    // without another start.
    m.resize(300);
    EXPECT_TRUE(m.running());
    std::set<double> seen;
    for (int i = 0; i < 8; ++i) {
        QTest::qWait(25);
        seen.insert(m.frac());
        // A fill cut for the old width of 872 could be wider than the bar is now.
        EXPECT_LE(m.fill().width(), 300);
    }
    // The fraction must go on changing after the resize; a running flag alone would not show that
    // ticks still arrive.
    EXPECT_GT(seen.size(), 2u);
    EXPECT_EQ(m.background().width(), 300);
    m.stop();
}

}  // namespace
}  // namespace orv::controls
