#include "messagebox.h"

#include "resizablemessagebox.h"
#include "showntext.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QTextDocument>
#include <QTextOption>

namespace {

// A box without details, whose long words break inside it however often it
// lays itself out.
class FittedMessageBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    bool event(QEvent *event) override
    {
        const QEvent::Type type = event->type();
        const bool handled = QMessageBox::event(event);
        if (type == QEvent::Show || type == QEvent::LayoutRequest || type == QEvent::Resize)
            fitLongWordsOnScreen(this);
        return handled;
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
    // the caption needs becomes part of those contents. It wraps its
    // informative text into the width of its text otherwise.
    auto *grid = qobject_cast<QGridLayout *>(box->layout());
    if (!grid)
        return;
    const QMargins margins = grid->contentsMargins();
    int width = captionWidth(box) - margins.left() - margins.right();
    if (const auto *summary = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        // The columns before the texts: the icon, if any, and the box's indent beside it.
        const QPixmap icon = box->iconPixmap();
        const int before = icon.isNull() ? 15 : qRound(icon.deviceIndependentSize().width()) + 7;
        const QMargins around = summary->contentsMargins();
        const int line = before + 2 * qMax(0, grid->horizontalSpacing()) + around.left() + around.right()
                + 2 * qMax(0, summary->indent()) + summary->fontMetrics().horizontalAdvance(summary->text()) + 1;
        const QScreen *screen = box->screen();
        width = qMax(width, screen ? qMin(line, screen->availableGeometry().width() * 3 / 4) : line);
    }
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

void fitLongWordsOnScreen(QMessageBox *box)
{
    // A message box's labels wrap at word boundaries only, and a word wider
    // than the box (a folder of 300 letters, an address) ran past its edge.
    // The box sets that again each time it lays itself out, on the text
    // documents its labels lay out their text with.
    bool changed = false;
    for (const char *name : { "qt_msgbox_label", "qt_msgbox_informativelabel" }) {
        auto *label = box->findChild<QLabel *>(QLatin1String(name));
        auto *laidOut = label ? label->findChild<QTextDocument *>() : nullptr;
        if (!laidOut || laidOut->defaultTextOption().wrapMode() != QTextOption::WordWrap)
            continue;
        QTextOption option = laidOut->defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        laidOut->setDefaultTextOption(option);
        label->updateGeometry();
        changed = true;
    }
    QLayout *layout = box->layout();
    if (!layout || box->minimumSize() != box->maximumSize())
        return;
    // The box may take the screen's whole width, and its frame then reaches past it.
    int width = box->width();
    if (const QScreen *screen = box->screen())
        width = qMin(width, screen->availableGeometry().width() - (box->frameGeometry().width() - box->width()));
    if (!changed && width == box->width())
        return;
    // The height the box fixed came from lines that ran past it.
    layout->invalidate();
    layout->activate();
    box->setFixedSize(width, layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : box->height());
}

QMessageBox *makeModalBox(QWidget *owner, QMessageBox::Icon icon, const QString &text, const QString &details,
                          const QString &summary)
{
    QMessageBox *box = nullptr;
    const QString shown = shownText(text);
    if (details.isEmpty()) {
        box = new FittedMessageBox(icon, applicationTitle(), shown, QMessageBox::Ok, owner);
    } else {
        // The details of a whole run can be hundreds of lines.
        box = new ResizableMessageBox(icon, applicationTitle(), shown, QMessageBox::Ok, owner);
        box->setDetailedText(details);
    }
    box->setTextFormat(Qt::PlainText);
    if (!summary.isEmpty()) {
        box->setInformativeText(summary);
        // Its own label, which the box leaves to take markup.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
        // A screen reader names an alert by its caption and reads its text;
        // the summary is said as its description.
        box->setAccessibleDescription(summary);
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

QMessageBox *showModal(QMessageBox *box)
{
    // After every change of its texts and icon: each lays the box out anew,
    // without the room widenForCaption() gave it.
    widenForCaption(box);
    box->show();
    fitLongWordsOnScreen(box);
    centreOnScreen(box);
    return box;
}

QMessageBox *showModalBox(QWidget *owner, QMessageBox::Icon icon, const QString &text, const QString &details,
                          const QString &summary)
{
    return showModal(makeModalBox(owner, icon, text, details, summary));
}
