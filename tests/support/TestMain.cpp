#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

// Every test program gets an application object so that event loops, timers
// and coroutines work; widgets run on the offscreen platform.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
