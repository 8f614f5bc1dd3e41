#pragma once

#include "scanpage.h"

#include <QObject>
#include <QPointer>

class HiddenPage;
class PageReveal;
class QWebEngineProfile;
class QWebEngineView;

// A ScanPage on the web engine: a hidden page with the scripts a scan
// needs, in a view that is never put on screen. The view gives the page
// the viewport of a desktop window from its first script on; it is shown
// only while the page is revealed, which makes the page visible.
class EnginePage : public QObject, public ScanPage
{
    Q_OBJECT
public:
    EnginePage(QWebEngineProfile *profile, bool loadImages, Events *events, QObject *parent = nullptr);
    ~EnginePage() override;

    void load(const QUrl &url) override;
    void stopLoading() override;
    QUrl documentUrl() const override;
    QUrl url() const override;
    Committed committed() const override;
    void askSnapshot(quint64 ticket, bool mayDefer) override;
    void startReveal(quint64 ticket) override;
    void endReveal() override;
    void setLoadImages(bool load) override;
    void replace() override;

private:
    void makePage();

    QWebEngineProfile *m_profile;
    bool m_loadImages;
    Events *m_events;
    QPointer<HiddenPage> m_page;
    QPointer<QWebEngineView> m_view;
    QPointer<PageReveal> m_reveal;
    qint64 m_pid = 0;   // of its render process, while there is one
};
