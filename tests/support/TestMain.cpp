// The one GoogleTest main of the tests: every test runs inside a Qt application, whose event loop
// the socket notifications, timers and lookups need. Built with HAILPOST_TEST_WINDOW for the
// tests of the window, it is a QApplication on Qt's offscreen platform.
#include <gtest/gtest.h>

#ifdef HAILPOST_TEST_WINDOW
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef HAILPOST_TEST_WINDOW
    // CTest sets the offscreen platform; the build's test discovery and manual runs get it too.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
