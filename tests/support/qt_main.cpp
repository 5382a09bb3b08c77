// The main() of test programs that need a QApplication (widgets, or text drawn into figures): one
// application object lives for the whole program, on Qt's offscreen platform under CTest.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
