#pragma once

#include "tinternetexplorer.h"

#include <QApplication>
#include <QTest>

// QTEST_MAIN for tests that start the web engine: this build's browser module.
#define TESSAVO_GUI_TEST_MAIN(TestObject)                                      \
    int main(int argc, char *argv[])                                           \
    {                                                                          \
        TInternetExplorer::setModulePath(QStringLiteral(TESSAVO_BROWSER_MODULE)); \
        QApplication app(argc, argv);                                          \
        app.setAttribute(Qt::AA_Use96Dpi, true);                               \
        TestObject tc;                                                         \
        QTEST_SET_MAIN_SOURCE_PATH                                             \
        return QTest::qExec(&tc, argc, argv);                                  \
    }
