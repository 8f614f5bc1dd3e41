/*
 * Puts a length check in front of HiddenBrowser's navigation, and reports whether the running
 * browser process lacks its sandbox.
 */
#include "tinternetexplorer.h"

#include "devtools/browserprocess.h"

TInternetExplorer::TInternetExplorer(QObject *owner)
    : HiddenBrowser({ false, TurnLimitMs, AnswerGraceMs }, owner)
{
}

bool TInternetExplorer::Navigate(const QString &address, QString *errorString)
{
    // An address of exactly MaxAddressLength passes; a longer one is refused before the base class
    // sees it.
    if (address.size() > MaxAddressLength) {
        if (errorString)
            *errorString = tr("The address is too long for the browser (%1 characters; at most %2).")
                                   .arg(address.size())
                                   .arg(MaxAddressLength);
        return false;
    }
    return HiddenBrowser::Navigate(address, errorString);
}

bool TInternetExplorer::isUnsandboxed() const
{
    // False as well while there is no browser process.
    return browserProcess() && !browserProcess()->isSandboxed();
}
