#pragma once

#include "httpresult.h"

#include <QList>

// When a picture that failed is asked for again, and after how long. A
// passing failure (no connection, a connection reset or closed before the
// whole body, status 408, 429, 500, 502, 503 or 504) is asked again up to
// three more times, a stall (or a body that comes too slowly) once more,
// after waits of 1, 2 and 4 s, each made longer by up to a quarter so that
// many clients do not come back at once (never shorter: that is the wait
// the user is told). A Retry-After of up to
// LongestWaitSeconds takes the wait's place; a longer one means no further
// attempt. A 429 or 503 makes the whole host wait. A 403 is asked once more,
// at once, as the browser would ask: its User-Agent, and the page as
// Referer where the policy gives one. Nothing else is asked again: neither a
// host name that does not resolve, nor a body or header too large.
class RetryRule
{
public:
    static constexpr int MaxAttempts = 4;
    static constexpr int MaxAttemptsAfterStall = 2;
    static constexpr qint64 LongestWaitSeconds = 30;

    struct Decision
    {
        bool again = false;
        bool asBrowser = false;       // the next attempt is asked as the browser would
        int waitMs = 0;               // before the next attempt
        bool hostWaits = false;       // and no other transfer to the host starts before then
        qint64 askedToWaitSeconds = -1;   // longer than waited for: why there is no next attempt
    };

    // After attempt number `attempts` failed with result; askedAsBrowser
    // when it was asked as the browser would.
    Decision after(const HttpResult &result, int attempts, bool askedAsBrowser) const;

    // Tests may shorten the waits before the 2nd, 3rd and 4th attempts.
    void setWaits(const QList<int> &waitsMs) { m_waitsMs = waitsMs; }

private:
    int waitBefore(int attempt) const;

    QList<int> m_waitsMs{ 1000, 2000, 4000 };
};
