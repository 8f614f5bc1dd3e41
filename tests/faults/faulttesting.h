#pragma once

#include "httpclient.h"
#include "httpserver.h"
#include "jpegfixture.h"
#include "runtesting.h"
#include "unit1.h"
#include "windowruntest.h"

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

Q_DECLARE_METATYPE(HttpServer::Response)

// A run of the real window reaches its end or its message within this.
constexpr int RunTimeout = 60000;

