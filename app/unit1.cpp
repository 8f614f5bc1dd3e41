#include "unit1.h"

#include "addresslist.h"
#include "applicationicon.h"
#include "capturerun.h"
#include "curlmultidriver.h"
#include "desktopopener.h"
#include "entryactions.h"
#include "entryroles.h"
#include "httpclient.h"
#include "launcherprogress.h"
#include "pictureoutcome.h"
#include "picturetooltips.h"
#include "plaintext.h"
#include "runsummary.h"
#include "runprogress.h"
#include "showntext.h"
#include "tinternetexplorer.h"
#include "windowplacement.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <cmath>

namespace {

constexpr int ItemHeight = 13;

// Every row of the address list is one fixed height, however long a page.
class FixedHeightDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), ItemHeight};
    }
};

} // namespace

TForm1::TForm1(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Tessavo"));
    // The designed frame, moved onto the screen where it would reach past it.
    const QRect designed(203, 145, 696, 480);
    QScreen *target = QGuiApplication::screenAt(designed.topLeft());
    if (!target)
        target = QGuiApplication::primaryScreen();
    m_frame = target ? placedOnScreen(designed, target->availableGeometry()) : designed;
    move(m_frame.topLeft());
    resize(m_frame.size());   // the frame is taken off once the window manager tells its size

    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    // Fixed positions, no layout: resizing the window leaves the controls where they are.
    btnFindLinks = new QPushButton(QStringLiteral("Go!"), this);
    btnFindLinks->setObjectName(QStringLiteral("btnFindLinks"));
    btnFindLinks->setGeometry(8, 416, 75, 25);

    lstbxlinks = new AddressList(this);
    lstbxlinks->setObjectName(QStringLiteral("lstbxlinks"));
    lstbxlinks->setGeometry(368, 8, 313, 393);
    lstbxlinks->setItemDelegate(new FixedHeightDelegate(lstbxlinks));
    lstbxlinks->setUniformItemSizes(true);
    // A processed entry's mark, saved or not, fits the fixed row.
    lstbxlinks->setIconSize(QSize(ItemHeight - 2, ItemHeight - 2));
    lstbxlinks->setSortingEnabled(false);
    m_pictureTooltips = new PictureTooltips(lstbxlinks);
    m_entryActions = new EntryActions(lstbxlinks);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(360, 16, 305, 385);
    Image1->setVisible(false);

    IdAntiFreeze1 = new CurlMultiDriver(this);
    IdAntiFreeze1->setObjectName(QStringLiteral("IdAntiFreeze1"));
    IdHTTP1 = new HttpClient(IdAntiFreeze1, this);
    IdHTTP1->setObjectName(QStringLiteral("IdHTTP1"));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(8, 8, 353, 393);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Addresses hold no word boundaries; looking for one makes the layout of
    // a very long line quadratic, seconds for an address of 100,000 characters.
    Memo1->setWordWrapMode(QTextOption::WrapAnywhere);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setTabChangesFocus(true);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(96, 416, 505, 21);
    Edit1->setText(withTrailingSeparator(QDir::toNativeSeparators(QDir::homePath())));

    Button1 = new QPushButton(QStringLiteral("Browse"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(608, 416, 75, 25);

    // What screen readers say, and the names automation finds the controls by.
    setAccessibleDescription(tr("Saves the JPEG pictures of a list of web pages into a folder"));
    btnFindLinks->setAccessibleName(tr("Go!"));
    btnFindLinks->setAccessibleDescription(
            tr("Start saving the pictures of the pages in the address box, or go on to the next page"));
    lstbxlinks->setAccessibleName(tr("Image addresses"));
    lstbxlinks->setAccessibleDescription(tr("The image addresses of the page last scanned; an entry turns "
                                            "into its picture's file name once the picture is processed"));
    Memo1->setAccessibleName(tr("Page addresses"));
    Memo1->setAccessibleDescription(tr("One page address per line; Go! takes the top line"));
    Edit1->setAccessibleName(tr("Destination folder"));
    Edit1->setAccessibleDescription(
            tr("The folder the pictures are saved into; its text goes in front of every file name"));
    Button1->setAccessibleName(tr("Browse"));
    Button1->setAccessibleDescription(tr("Choose the destination folder in a folder dialog"));

    setTabOrder(btnFindLinks, lstbxlinks);
    setTabOrder(lstbxlinks, Memo1);
    setTabOrder(Memo1, Edit1);
    setTabOrder(Edit1, Button1);

    // Return and Enter press the focused button, as they do in the desktop's
    // dialogs; outside a dialog Qt's buttons take only Space.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(true);

    // What the user changes comes through the box with the keyboard focus.
    connect(Memo1, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_removingHeadLine && Memo1->hasFocus())
            m_typed.start();
    });
    connect(btnFindLinks, &QPushButton::clicked, this, &TForm1::btnFindLinksClick);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate()
{
    // The browser itself starts at the first "Go!", not here.
    FInternetExplorer = new TInternetExplorer(this);
    m_run = new CaptureRun(FInternetExplorer, IdHTTP1, this, this);
    connect(FInternetExplorer, &TInternetExplorer::DocumentComplete, this,
            &TForm1::InternetExplorerDocumentComplete);
    connect(FInternetExplorer, &TInternetExplorer::PreparedComplete, m_run, &CaptureRun::preparedComplete);
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    // The icon too once the window is on screen: X11 takes it drawn at every
    // size, a few milliseconds the window would otherwise wait for. The
    // folder dialog takes the application's.
    QTimer::singleShot(0, this, [this] {
        fitFrame();
        setWindowIcon(applicationIcon());
        QApplication::setWindowIcon(windowIcon());
    });
}

void TForm1::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // A window manager frames the window after it is mapped, and moves it
    // into its frame: only then is the frame's size known.
    if (m_shown && !m_frameFitted)
        fitFrame();
}

void TForm1::fitFrame()
{
    const QSize frame = frameGeometry().size() - size();
    if (m_frameFitted || (frame.width() <= 0 && frame.height() <= 0))
        return;
    m_frameFitted = true;
    // The client area gives up what the frame takes, and the frame stays where it was placed.
    resize(m_frame.size() - frame);
    move(m_frame.topLeft());
}

int TForm1::queueLineCount() const
{
    const QTextDocument *document = Memo1->document();
    const int blocks = document->blockCount();
    return document->lastBlock().text().isEmpty() ? blocks - 1 : blocks;
}

void TForm1::btnFindLinksClick()
{
    // A page taken before a pause goes on with its pictures.
    if (m_run->go())
        DownloadPictures();
}

void TForm1::Button1Click()
{
    Edit1->setText(folderChooser(QStringLiteral("Find Folder"), BIF_RETURNONLYFSDIRS));
}

void TForm1::InternetExplorerDocumentComplete()
{
    if (m_run->documentComplete())
        DownloadPictures();
}

void TForm1::DownloadPictures()
{
    m_run->downloadPictures();
}

QStringList TForm1::queuedLines(int most) const
{
    QStringList lines;
    const int count = qMin(queueLineCount(), most);
    for (QTextBlock block = Memo1->document()->firstBlock(); lines.size() < count; block = block.next())
        lines.append(block.text());
    return lines;
}

void TForm1::removeHeadLine()
{
    QTextCursor head(Memo1->document());
    if (!head.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor))
        head.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    m_removingHeadLine = true;
    head.removeSelectedText();
    m_removingHeadLine = false;
}

qint64 TForm1::headLineTypedAgo() const
{
    if (!m_typed.isValid() || !Memo1->hasFocus() || Memo1->textCursor().blockNumber() != 0)
        return -1;
    return m_typed.elapsed();
}

QString TForm1::folderText() const
{
    return Edit1->text();
}

void TForm1::showEntries(const QStringList &addresses)
{
    lstbxlinks->clear();
    QStringList shown;
    shown.reserve(addresses.size());
    for (const QString &address : addresses)
        shown.append(shownAddress(address));
    lstbxlinks->addItems(shown);
    for (int i = 0; i < addresses.size(); ++i)
        lstbxlinks->item(i)->setData(EntryRole::Address, addresses.at(i));
}

void TForm1::showOutcome(int index, const PictureOutcome &outcome)
{
    // Looked up at the first outcome: the icon theme is not needed to show the window.
    if (m_savedMark.isNull()) {
        m_savedMark = style()->standardIcon(QStyle::SP_DialogApplyButton);
        m_notSavedMark = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    }
    QListWidgetItem *item = lstbxlinks->item(index);
    item->setText(shownAddress(outcome.fileName));
    item->setIcon(outcome.saved ? m_savedMark : m_notSavedMark);
    // A reason may quote what a page or a server wrote.
    const QString description = outcome.description();
    item->setToolTip(richTextShowing(shownText(description)));
    item->setData(EntryRole::Path, outcome.path);
    item->setData(EntryRole::FileName, outcome.fileName);
    const QString oneLine = QString(description).replace(u'\n', u' ');
    item->setData(EntryRole::Outcome, oneLine);
    // A screen reader says what the mark shows.
    item->setData(Qt::AccessibleDescriptionRole, shownText(oneLine));
    if (outcome.saved) {
        // What the file is now, so that a tooltip later shows it only as it was saved.
        const QFileInfo saved(outcome.path);
        item->setData(EntryRole::Saved, true);
        item->setData(EntryRole::SavedSize, saved.size());
        item->setData(EntryRole::SavedTime, saved.lastModified());
    }
}

void TForm1::showDone(const RunSummary &summary)
{
    QMessageBox *box = makeModalBox(this, QMessageBox::NoIcon, QStringLiteral("Done!"), summary.details(),
                                    summary.summaryLine());
    if (!summary.folders.isEmpty()) {
        QPushButton *openFolder = box->addButton(tr("Open &Folder"), QMessageBox::AcceptRole);
        openFolder->setAccessibleDescription(tr("Open the folder the last picture was saved into"));
        connect(openFolder, &QPushButton::clicked, this, [this, folder = summary.folders.constLast()] {
            showInFileManager(this, folder, InFileManager::Folder);
        });
        // Return and Escape stay with OK.
        box->setDefaultButton(QMessageBox::Ok);
        box->setEscapeButton(QMessageBox::Ok);
    }
    showModal(box);
}

void TForm1::showProgress(const RunProgress &progress)
{
    const QString text = progress.text();
    setWindowTitle(text.isEmpty() ? QStringLiteral("Tessavo") : text + QStringLiteral(" \u2014 Tessavo"));
    // The session bus is asked for at the first run, not as the window opens.
    if (!m_launcher)
        m_launcher = std::make_unique<LauncherProgress>();
    // In hundredths: a bar moves no finer, and the bus hears less.
    if (progress.stage == RunProgress::Stage::Idle)
        m_launcher->clear();
    else
        m_launcher->setProgress(std::round(progress.fraction() * 100) / 100);
}

void TForm1::showError(const QString &message)
{
    showModalBox(this, QMessageBox::Critical, message);
}

void TForm1::clickGo()
{
    btnFindLinks->click();
}
