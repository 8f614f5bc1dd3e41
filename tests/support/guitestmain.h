#pragma once

#include <QApplication>
#include <QTest>

// QTEST_MAIN for tests that start the web engine: it needs shared GL
// contexts requested before the application object exists.
#define TESSAVO_GUI_TEST_MAIN(TestObject)                                      \
    int main(int argc, char *argv[])                                           \
    {                                                                          \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);            \
        QApplication app(argc, argv);                                          \
        app.setAttribute(Qt::AA_Use96Dpi, true);                               \
        TestObject tc;                                                         \
        QTEST_SET_MAIN_SOURCE_PATH                                             \
        return QTest::qExec(&tc, argc, argv);                                  \
    }
