#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class CaptureJob;
class CurlMultiDriver;
struct HtmlDocument;
class HttpClient;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class TInternetExplorer;
class TransferSlots;

// Only file-system folders may be chosen.
constexpr unsigned BIF_RETURNONLYFSDIRS = 1;

// The modal folder dialog: the chosen folder with one trailing separator,
// or empty text when the user cancels.
QString BrowseForFolder(const QString &Title, unsigned Flags);

// The program file's name up to its first ".", every character after the
// first in lower case: "tessavo" gives "tessavo".
QString applicationTitle();
QString applicationTitleFor(const QString &programFileName);

// The program's icon (the desktop's tessavo.svg), drawn at the sizes title
// bars, task bars and window switchers ask for.
QIcon applicationIcon();

// The width a window needs for the window manager to show its caption whole:
// the caption in the title bar's font, in bold as many themes draw it, and
// room for the window's icon and three buttons, each a square as tall as a
// title bar, with half a square of margin either side. At most the screen's width.
int captionWidth(const QWidget *window);

// Makes a message box at least captionWidth() wide whenever it sizes itself.
void widenForCaption(QMessageBox *box);

// A folder path with exactly one trailing separator added unless it has one.
QString withTrailingSeparator(const QString &folder);

// The one window. All run state lives in its controls: the queue of page
// addresses in Memo1, the image addresses of the page last scanned in
// lstbxlinks, the destination folder in Edit1.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    QPushButton *btnFindLinks = nullptr;
    QListWidget *lstbxlinks = nullptr;
    QLabel *Image1 = nullptr;
    HttpClient *IdHTTP1 = nullptr;
    CurlMultiDriver *IdAntiFreeze1 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QPushButton *Button1 = nullptr;

    // The folder dialog Button1Click calls; tests put a stand-in here.
    std::function<QString(const QString &title, unsigned flags)> folderChooser = BrowseForFolder;

    TInternetExplorer *internetExplorer() const { return FInternetExplorer; }

    // The lines of Memo1 as the queue counts them: the box's logical lines,
    // less a last one that is empty.
    int queueLineCount() const;

    void btnFindLinksClick();
    void Button1Click();
    void InternetExplorerDocumentComplete();
    void DownloadPictures();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    void showDone();
    void showError(const QString &message);
    CaptureJob *newCaptureJob(const QStringList &addresses, const QUrl &page);
    void prepareNext(int pages);
    void fetchAhead();
    bool aheadJobIsFor(const HtmlDocument &page) const;
    void dropFetchAhead();

    TInternetExplorer *FInternetExplorer = nullptr;
    TransferSlots *m_transferSlots = nullptr;
    QPointer<CaptureJob> m_captureJob;
    quint64 m_captureNavigation = 0;   // the navigation m_captureJob saves for
    // The next page's pictures, fetched while this page's come, with the
    // address of the page they were listed in.
    QPointer<CaptureJob> m_aheadJob;
    QUrl m_aheadPage;
    // Counts accepted navigations: only a job started for the newest one may
    // click "Go!", so pressing it during a download skips nothing.
    quint64 m_navigations = 0;
    // A navigation is not yet answered by its scan.
    bool m_awaitingScan = false;
    // A save failed: nothing new starts before the user's next "Go!", which
    // goes on with the page already taken, if any, before taking a line.
    bool m_paused = false;
    bool m_scanHeld = false;   // that page's scan came during the pause
    bool m_frameFitted = false;
    QIcon m_savedMark;
    QIcon m_notSavedMark;
};
