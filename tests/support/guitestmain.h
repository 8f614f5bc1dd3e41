#pragma once

#include <QApplication>
#include <QTest>

// QTEST_MAIN for tests of the window and its browser, at the designed 96 dpi.
#define TESSAVO_GUI_TEST_MAIN(TestObject)                                      \
    int main(int argc, char *argv[])                                           \
    {                                                                          \
        QApplication app(argc, argv);                                          \
        app.setAttribute(Qt::AA_Use96Dpi, true);                               \
        TestObject tc;                                                         \
        QTEST_SET_MAIN_SOURCE_PATH                                             \
        return QTest::qExec(&tc, argc, argv);                                  \
    }
