#pragma once

#include "pagebrowser.h"

class QObject;
class QUrl;

// The hidden browser the browser module makes: a PageBrowser, with the
// settings only its owner changes. The module is loaded at the first call
// that needs a browser, so the program itself links no web engine.
class BrowserEngine : public PageBrowser
{
public:
    // What the browser reports to its owner, from the event loop.
    class Events
    {
    public:
        virtual void documentComplete(const QUrl &url) = 0;
        // PreparedDocument() has come; no answer to any Navigate().
        virtual void preparedComplete() = 0;

    protected:
        ~Events() = default;
    };

    struct Settings
    {
        bool loadImages = false;
        int turnLimitMs = 0;      // a page's turn, load to scan, at most
        int answerGraceMs = 0;    // then, for the scan as it stands
    };

    virtual void setLoadImages(bool load) = 0;
};

// The module's one entry: a new browser, a child of parent, reporting to
// events. The name under which the module exports it:
#define TESSAVO_BROWSER_ENTRY "tessavo_make_browser"
using MakeBrowserEngine = BrowserEngine *(*)(BrowserEngine::Events *events, const BrowserEngine::Settings &settings,
                                             QObject *parent);
