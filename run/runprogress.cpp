/*
 * Words a run's progress as one line and computes it as a fraction. Both results are worked out
 * from the fields on each call and change nothing.
 */
#include "runprogress.h"

#include "showntext.h"

#include <QCoreApplication>

#include <algorithm>

QString RunProgress::text() const
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("RunProgress", text); };
    const QString where = tr("Page %1 of %2").arg(page).arg(pages);
    switch (stage) {
    case Stage::Idle:
        break;
    case Stage::Loading:
        return tr("%1: loading %2").arg(where, shownAddress(address));
    case Stage::Saving:
        if (pictures == 0)
            return where;
        if (askedAgainInMs >= 0) {
            // Counted down in whole seconds, never to 0 while it still waits.
            return tr("%1: picture %2 of %3, asked again in %4 s")
                    .arg(where)
                    .arg(std::min(picture + 1, pictures))
                    .arg(pictures)
                    .arg((askedAgainInMs + 999) / 1000);
        }
        return tr("%1: picture %2 of %3").arg(where).arg(std::min(picture + 1, pictures)).arg(pictures);
    case Stage::Paused:
        return tr("%1: paused").arg(where);
    }
    return QString();
}

double RunProgress::fraction() const
{
    if (stage == Stage::Idle || pages < 1)
        return 0;
    const double thisPage = stage == Stage::Saving && pictures > 0 ? double(picture) / pictures : 0;
    // Page 2 of 5 with 5 of 10 pictures done gives (1 + 0.5) / 5 = 0.3; outside Saving only
    // finished pages count. The clamp turns page 0 into 0.
    return std::clamp((page - 1 + thisPage) / pages, 0.0, 1.0);
}
