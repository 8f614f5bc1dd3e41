#include "unit1.h"

#include "addresslist.h"
#include "capturejob.h"
#include "curlmultidriver.h"
#include "htmldocument.h"
#include "httpclient.h"
#include "tinternetexplorer.h"
#include "transferslots.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <utility>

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

void centreOnScreen(QWidget *widget)
{
    if (const QScreen *screen = widget->screen()) {
        QRect frame = widget->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        widget->move(frame.topLeft());
    }
}

// A modal box centred on the screen; it does not block the caller, so a run
// that ends in it leaves no nested event loop behind.
void showModalBox(QWidget *owner, QMessageBox::Icon icon, const QString &text)
{
    auto *box = new QMessageBox(icon, applicationTitle(), text, QMessageBox::Ok, owner);
    widenForCaption(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    centreOnScreen(box);
}

} // namespace

QString applicationTitleFor(const QString &programFileName)
{
    const QString base = programFileName.section(QLatin1Char('.'), 0, 0);
    return base.left(1) + base.mid(1).toLower();
}

QString applicationTitle()
{
    return applicationTitleFor(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

int captionWidth(const QWidget *window)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int square = qMax(window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window),
                            metrics.height());
    const int width = metrics.horizontalAdvance(window->windowTitle()) + 5 * square;
    const QScreen *screen = window->screen();
    return screen ? qMin(width, screen->availableGeometry().width()) : width;
}

void widenForCaption(QMessageBox *box)
{
    // A message box fixes its size each time it lays itself out, from its
    // contents and little room beside its caption; an empty row as wide as
    // the caption needs becomes part of those contents.
    auto *grid = qobject_cast<QGridLayout *>(box->layout());
    if (!grid)
        return;
    const QMargins margins = grid->contentsMargins();
    const int width = captionWidth(box) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

QIcon applicationIcon()
{
    // Drawn with the linked SVG library, not Qt's SVG icon plugin: a plugin is
    // loaded at run time, so the package's computed dependencies would miss it.
    QSvgRenderer renderer(QStringLiteral(":/tessavo.svg"));
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QString withTrailingSeparator(const QString &folder)
{
    return folder.endsWith(QDir::separator()) ? folder : folder + QDir::separator();
}

QString BrowseForFolder(const QString &Title, unsigned Flags)
{
    // Qt's own dialog, not the desktop's: only it can show the title above the folders.
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, (Flags & BIF_RETURNONLYFSDIRS) != 0);
    dialog.setLabelText(QFileDialog::LookIn, Title);
    // Open where people keep their folders, not wherever the program was started from.
    dialog.setDirectory(QDir::homePath());
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return QString();
    return withTrailingSeparator(QDir::toNativeSeparators(chosen.constFirst()));
}

TForm1::TForm1(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Tessavo"));
    setWindowIcon(applicationIcon());
    move(203, 145);
    resize(696, 480);   // the frame is taken off once the window manager tells its size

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
    m_savedMark = style()->standardIcon(QStyle::SP_DialogApplyButton);
    m_notSavedMark = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    lstbxlinks->setSortingEnabled(false);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(360, 16, 305, 385);
    Image1->setVisible(false);

    IdAntiFreeze1 = new CurlMultiDriver(this);
    IdAntiFreeze1->setObjectName(QStringLiteral("IdAntiFreeze1"));
    IdAntiFreeze1->setKeptConnections(TransferSlots::MaxInAll);
    IdHTTP1 = new HttpClient(IdAntiFreeze1, this);
    IdHTTP1->setObjectName(QStringLiteral("IdHTTP1"));
    m_transferSlots = new TransferSlots(this);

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

    connect(btnFindLinks, &QPushButton::clicked, this, &TForm1::btnFindLinksClick);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate()
{
    // The web engine itself starts at the first "Go!", not here.
    FInternetExplorer = new TInternetExplorer(this);
    connect(FInternetExplorer, &TInternetExplorer::DocumentComplete, this,
            &TForm1::InternetExplorerDocumentComplete);
    connect(FInternetExplorer, &TInternetExplorer::PreparedComplete, this, &TForm1::fetchAhead);
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_frameFitted)
        return;
    m_frameFitted = true;
    // 696 x 480 is the outer size; the client area gives up what the frame takes.
    QTimer::singleShot(0, this, [this] {
        const QSize frame = frameGeometry().size() - size();
        if (!frame.isEmpty())
            resize(QSize(696, 480) - frame);
    });
}

int TForm1::queueLineCount() const
{
    const QTextDocument *document = Memo1->document();
    const int blocks = document->blockCount();
    return document->lastBlock().text().isEmpty() ? blocks - 1 : blocks;
}

void TForm1::btnFindLinksClick()
{
    if (std::exchange(m_paused, false)) {
        if (std::exchange(m_scanHeld, false)) {
            InternetExplorerDocumentComplete();
            return;
        }
        if (m_awaitingScan)
            return;   // its scan starts the page when it comes
    }
    if (queueLineCount() < 1) {
        showDone();
        return;
    }

    QTextDocument *document = Memo1->document();
    // The engine's start is slow enough without pages scanned beside it.
    const bool started = FInternetExplorer->isAttached();
    QString error;
    if (!FInternetExplorer->Navigate(document->firstBlock().text(), &error)) {
        // The line stays at the head of the queue.
        showError(error);
        return;
    }
    ++m_navigations;
    m_awaitingScan = true;

    QTextCursor head(document);
    if (!head.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor))
        head.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    head.removeSelectedText();
    prepareNext(started ? TInternetExplorer::MaxPrepared : 1);
}

void TForm1::prepareNext(int pages)
{
    // The next pages load and are scanned while this one is and while its
    // pictures download; "Go!" uses such a scan only if it then takes that
    // very line.
    QStringList next;
    const int lines = qMin(queueLineCount(), pages);
    for (QTextBlock block = Memo1->document()->firstBlock(); next.size() < lines; block = block.next())
        next.append(block.text());
    FInternetExplorer->Prepare(next);
}

void TForm1::Button1Click()
{
    Edit1->setText(folderChooser(QStringLiteral("Find Folder"), BIF_RETURNONLYFSDIRS));
}

void TForm1::InternetExplorerDocumentComplete()
{
    m_awaitingScan = false;
    if (m_paused) {
        m_scanHeld = true;
        return;
    }
    // A newer page replaces one whose pictures may still be downloading;
    // the old job must stop before the list it rewrites is refilled.
    if (m_captureJob) {
        m_captureJob->cancel();
        m_captureJob->deleteLater();
    }
    lstbxlinks->clear();
    const HtmlDocument *document = FInternetExplorer->Document();
    // Without a document the run pauses here, until "Go!" is pressed again.
    if (!document) {
        showError(tr("%1\nPress \"Go!\" to go on with the next page.").arg(FInternetExplorer->errorString()));
        return;
    }
    lstbxlinks->addItems(document->images);
    DownloadPictures();
}

void TForm1::DownloadPictures()
{
    QStringList addresses;
    const int count = lstbxlinks->count();
    addresses.reserve(count);
    for (int i = 0; i < count; ++i)
        addresses.append(lstbxlinks->item(i)->text());

    // The pictures this page lists may have been coming for a while.
    CaptureJob *job = nullptr;
    const HtmlDocument *document = FInternetExplorer->Document();
    if (document && aheadJobIsFor(*document)) {
        job = m_aheadJob;
        m_aheadJob = nullptr;
    } else {
        dropFetchAhead();
        job = newCaptureJob(addresses, document ? document->url : QUrl());
    }
    m_captureJob = job;
    m_captureNavigation = m_navigations;
    connect(job, &CaptureJob::entryRewritten, this, [this](int index, const PictureOutcome &outcome) {
        QListWidgetItem *item = lstbxlinks->item(index);
        item->setText(outcome.fileName);
        item->setIcon(outcome.saved ? m_savedMark : m_notSavedMark);
        item->setToolTip(outcome.description());
    });
    connect(job, &CaptureJob::saveFailed, this, [this, job](const QString &path, const QString &reason) {
        job->deleteLater();
        m_paused = true;
        showError(tr("The picture could not be saved as %1: %2\nPress \"Go!\" to go on with the next page.")
                          .arg(path, reason));
    });
    const quint64 navigation = m_navigations;
    connect(job, &CaptureJob::finished, this, [this, job, navigation] {
        job->deleteLater();
        if (navigation == m_navigations)
            btnFindLinks->click();
    });
    // The user may have edited the lines since "Go!".
    prepareNext(TInternetExplorer::MaxPrepared);
    job->start();
    // Unless the job ended at once and "Go!" has moved on already.
    if (navigation == m_navigations)
        fetchAhead();
}

CaptureJob *TForm1::newCaptureJob(const QStringList &addresses, const QUrl &page)
{
    auto *job = new CaptureJob(IdHTTP1, addresses, [this] { return Edit1->text(); }, this);
    job->setTransferSlots(m_transferSlots);
    job->setPage(page);
    return job;
}

void TForm1::fetchAhead()
{
    // Its pictures take only the slots this page's leave free, and nothing
    // of them is saved or shown before "Go!" takes that page.
    const HtmlDocument *next = FInternetExplorer->PreparedDocument();
    // Only behind the pictures of the page "Go!" took last, never before them.
    const bool saving = m_captureJob && m_captureNavigation == m_navigations;
    if (!next || !saving || aheadJobIsFor(*next))
        return;
    dropFetchAhead();
    m_aheadJob = newCaptureJob(next->images, next->url);
    m_aheadPage = next->url;
    m_aheadJob->prefetch();
}

bool TForm1::aheadJobIsFor(const HtmlDocument &page) const
{
    return m_aheadJob && m_aheadPage == page.url && m_aheadJob->addresses() == page.images
            && m_aheadJob->prefetchFolder() == Edit1->text();
}

void TForm1::dropFetchAhead()
{
    if (!m_aheadJob)
        return;
    m_aheadJob->cancel();
    m_aheadJob->deleteLater();
    m_aheadJob = nullptr;
}

void TForm1::showDone()
{
    dropFetchAhead();
    FInternetExplorer->DropPrepared();
    showModalBox(this, QMessageBox::NoIcon, QStringLiteral("Done!"));
}

void TForm1::showError(const QString &message)
{
    // The run pauses: nothing is worked on ahead of the user's next "Go!".
    dropFetchAhead();
    FInternetExplorer->DropPrepared();
    showModalBox(this, QMessageBox::Critical, message);
}
