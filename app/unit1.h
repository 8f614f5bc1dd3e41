#pragma once

#include "folderdialog.h"
#include "messagebox.h"
#include "runwindow.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QWidget>

#include <functional>
#include <memory>

class CaptureRun;
class LauncherProgress;
class CurlMultiDriver;
class EntryActions;
class PictureTooltips;
class HttpClient;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class TInternetExplorer;

// The one window: its controls and the handlers the design names. The
// queue of page addresses is Memo1, the image addresses of the page last
// taken are lstbxlinks, the destination folder is Edit1. A run's rules
// (which page is current, what a pause stops, what is fetched ahead) are
// CaptureRun's; each handler hands over to it.
class TForm1 : public QWidget, private RunWindow
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    QPushButton *btnFindLinks = nullptr;
    QListWidget *lstbxlinks = nullptr;
    QLabel *Image1 = nullptr;                 // never shown: pictures go to disk as they come
    HttpClient *IdHTTP1 = nullptr;
    CurlMultiDriver *IdAntiFreeze1 = nullptr; // drives libcurl's sockets and timer from the event loop
    QPlainTextEdit *Memo1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QPushButton *Button1 = nullptr;

    // The folder dialog Button1Click calls; tests put a stand-in here.
    std::function<QString(const QString &title, unsigned flags)> folderChooser = BrowseForFolder;

    TInternetExplorer *internetExplorer() const { return FInternetExplorer; }
    CaptureRun *run() const { return m_run; }
    // What can be done with the list's entries after a run.
    EntryActions *entryActions() const { return m_entryActions; }
    PictureTooltips *pictureTooltips() const { return m_pictureTooltips; }

    // The lines of Memo1 as the queue counts them: the box's logical lines,
    // less a last one that is empty.
    int queueLineCount() const override;

    void btnFindLinksClick();
    void Button1Click();
    void InternetExplorerDocumentComplete();
    void DownloadPictures();

protected:
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void FormCreate();
    // The placed size is the frame's, which is known once the window manager has framed the window.
    void fitFrame();

    QStringList queuedLines(int most) const override;
    void removeHeadLine() override;
    qint64 headLineTypedAgo() const override;
    QString folderText() const override;
    void showEntries(const QStringList &addresses) override;
    void showOutcome(int index, const PictureOutcome &outcome) override;
    void showDone(const RunSummary &summary) override;
    void showProgress(const RunProgress &progress) override;
    void showError(const QString &message) override;
    void clickGo() override;

    TInternetExplorer *FInternetExplorer = nullptr;
    CaptureRun *m_run = nullptr;
    EntryActions *m_entryActions = nullptr;
    std::unique_ptr<LauncherProgress> m_launcher;   // the task bar's progress, once a run has begun
    PictureTooltips *m_pictureTooltips = nullptr;
    QElapsedTimer m_typed;                // since the user last changed Memo1
    bool m_removingHeadLine = false;      // the run's change of Memo1, not the user's
    bool m_shown = false;
    bool m_frameFitted = false;
    QRect m_frame;       // the frame's outer geometry, as placed on the screen
    QIcon m_savedMark;
    QIcon m_notSavedMark;
};
