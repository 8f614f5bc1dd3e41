#include "tinternetexplorer.h"

#include "hiddenbrowser.h"

TInternetExplorer::TInternetExplorer(QObject *owner)
    : QObject(owner)
    , m_browser(new HiddenBrowser({ false, TurnLimitMs, AnswerGraceMs }, this))
{
    connect(m_browser, &HiddenBrowser::documentComplete, this, &TInternetExplorer::DocumentComplete);
    connect(m_browser, &HiddenBrowser::preparedComplete, this, &TInternetExplorer::PreparedComplete);
}

TInternetExplorer::~TInternetExplorer() = default;

bool TInternetExplorer::Navigate(const QString &address, QString *errorString)
{
    if (address.size() > MaxAddressLength) {
        if (errorString)
            *errorString = tr("The address is too long for the browser (%1 characters; at most %2).")
                                   .arg(address.size())
                                   .arg(MaxAddressLength);
        return false;
    }
    return m_browser->Navigate(address, errorString);
}

void TInternetExplorer::Prepare(const QStringList &addresses)
{
    m_browser->Prepare(addresses);
}

void TInternetExplorer::DropPrepared()
{
    m_browser->DropPrepared();
}

void TInternetExplorer::Unload()
{
    m_browser->Unload();
}

const HtmlDocument *TInternetExplorer::PreparedDocument() const
{
    return m_browser->PreparedDocument();
}

const HtmlDocument *TInternetExplorer::Document() const
{
    return m_browser->Document();
}

QString TInternetExplorer::errorString() const
{
    return m_browser->errorString();
}

bool TInternetExplorer::isAttached() const
{
    return m_browser->isAttached();
}

QByteArray TInternetExplorer::userAgent() const
{
    return m_browser->userAgent();
}

void TInternetExplorer::setLoadImages(bool load)
{
    m_browser->settings().loadImages = load;
}

void TInternetExplorer::setTurnLimit(int turnMs, int graceMs)
{
    m_browser->settings().turnLimitMs = turnMs;
    m_browser->settings().answerGraceMs = graceMs;
}
