/*
 * Sets up a web page that runs unattended: the constructor mutes it, switches off engine features
 * that need a person or a window, and connects the engine's request signals to handlers that
 * refuse at once. Script dialogs and new windows come through virtual calls instead, so the
 * overrides below settle those.
 */
#include "hiddenpage.h"

#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>

HiddenPage::HiddenPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    setAudioMuted(true);

    // These are the page's own settings: they override the profile's for this page alone.
    QWebEngineSettings *s = settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
    // Nobody sees its icon.
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);

    // Left unanswered, a permission request would stay pending, and a script could wait on it.
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl &origin, Feature feature) {
                setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
}

QWebEnginePage *HiddenPage::createWindow(WebWindowType)
{
    // Given no page, the engine drops the request, so a link that targets a new window opens
    // nowhere.
    return nullptr;
}

// Returning is what dismisses the alert and lets the page's script go on.
void HiddenPage::javaScriptAlert(const QUrl &, const QString &)
{
}

bool HiddenPage::javaScriptConfirm(const QUrl &, const QString &)
{
    return false;
}

bool HiddenPage::javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *)
{
    // False counts as cancelled: the script gets null, and the result string needs no value.
    return false;
}

void HiddenPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                          const QString &)
{
    // Pages' console chatter is not ours to report.
}
