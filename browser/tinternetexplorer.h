#pragma once

#include "address.h"
#include "hiddenbrowser.h"

#include <QString>

// The window's browser: the system's Chromium, loading each page out of
// sight. Nothing of it runs until the first call that needs it, normally
// the first "Go!"; a browser that is not installed is a Navigate() error
// that says which package brings it, and the program goes on.
//
// Navigate() returns at once; every accepted navigation is answered by one
// DocumentComplete() on the GUI thread, after which Document() holds one
// snapshot of the top-level document. The pages of the next lines may be
// prepared ahead (Prepare()); PreparedComplete() tells that one of them has
// been scanned.
class TInternetExplorer : public HiddenBrowser
{
    Q_OBJECT
public:
    static constexpr qsizetype MaxAddressLength = ::MaxAddressLength;

    explicit TInternetExplorer(QObject *owner = nullptr);

    // False, with the reason, when the address cannot be handed to the
    // browser, or the browser not started.
    bool Navigate(const QString &address, QString *errorString = nullptr) override;

    // As root, once it has started.
    bool isUnsandboxed() const override;

    // Pages skip fetching images by default: the scan needs their
    // addresses, not their pixels. Set before the browser starts.
    void setLoadImages(bool load) { settings().loadImages = load; }

    // A page's turn, from its load to its scan (its own navigations and the
    // reveal included), lasts this long at most, ahead of its turn or not:
    // then it is stopped and scanned as it stands. One that does not answer
    // that scan within the grace has no images; its hidden page is
    // replaced. Tests may shorten both before the first Navigate().
    static constexpr int TurnLimitMs = 30 * 1000;
    static constexpr int AnswerGraceMs = 5 * 1000;
    void setTurnLimit(int turnMs, int graceMs = AnswerGraceMs)
    {
        settings().turnLimitMs = turnMs;
        settings().answerGraceMs = graceMs;
    }
};
