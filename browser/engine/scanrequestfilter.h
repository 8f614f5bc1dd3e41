#pragma once

#include <QWebEngineUrlRequestInterceptor>

// What the hidden page may fetch. A scan needs the documents and scripts
// that can put an image element's address in place, and the style sheets
// that lay the page out for the reveal; it never uses the page's fonts,
// sound and video, icons, prefetches or pings, so those are not fetched.
class ScanRequestFilter : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};
