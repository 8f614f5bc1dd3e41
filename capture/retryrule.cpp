#include "retryrule.h"

#include <QRandomGenerator>

#include <limits>

namespace {

bool isPassing(int status)
{
    switch (status) {
    case 408: case 429: case 500: case 502: case 503: case 504:
        return true;
    default:
        return false;
    }
}

// Milliseconds in that many seconds, or the longest wait a timer takes.
int millisecondsIn(qint64 seconds)
{
    constexpr qint64 longest = std::numeric_limits<int>::max();
    return seconds >= longest / 1000 ? int(longest) : int(seconds * 1000);
}

} // namespace

RetryRule::Decision RetryRule::after(const HttpResult &result, int attempts, bool askedAsBrowser) const
{
    using Failure = HttpResult::Failure;
    Decision decision;
    int limit = 0;
    switch (result.failure) {
    case Failure::Unreachable:
    case Failure::NoAnswer:
    case Failure::CutShort:
        limit = MaxAttempts;
        break;
    case Failure::Stalled:
    case Failure::TooSlow:
        limit = MaxAttemptsAfterStall;
        break;
    case Failure::Status:
        if (result.statusCode == 403) {
            // Hotlink protection, or a guard against programs: asked the
            // way the page itself would have.
            decision.again = !askedAsBrowser;
            decision.asBrowser = decision.again;
            return decision;
        }
        if (isPassing(result.statusCode))
            limit = MaxAttempts;
        break;
    default:
        break;
    }
    if (limit == 0)
        return decision;

    // The server may ask for a wait of its own; a 429 or 503 is about the
    // whole host, so the others wait as long, also when this picture is
    // asked for no more.
    decision.hostWaits = result.failure == Failure::Status
            && (result.statusCode == 429 || result.statusCode == 503);
    decision.waitMs = waitBefore(attempts);
    if (result.retryAfterSeconds > LongestWaitSeconds) {
        decision.askedToWaitSeconds = result.retryAfterSeconds;
        decision.waitMs = millisecondsIn(result.retryAfterSeconds);
        return decision;
    }
    if (result.retryAfterSeconds >= 0)
        decision.waitMs = millisecondsIn(result.retryAfterSeconds);
    decision.again = attempts < limit;
    return decision;
}

int RetryRule::waitBefore(int attempt) const
{
    const int base = m_waitsMs.value(qBound(0, attempt - 1, int(m_waitsMs.size()) - 1));
    // Up to a quarter longer.
    return int(base * (1 + 0.25 * QRandomGenerator::global()->generateDouble()));
}
