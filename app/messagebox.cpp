#include "messagebox.h"

#include "resizablemessagebox.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>

namespace {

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
    // the caption needs becomes part of those contents.
    auto *grid = qobject_cast<QGridLayout *>(box->layout());
    if (!grid)
        return;
    const QMargins margins = grid->contentsMargins();
    const int width = captionWidth(box) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

QMessageBox *showModalBox(QWidget *owner, QMessageBox::Icon icon, const QString &text, const QString &details)
{
    QMessageBox *box = nullptr;
    if (details.isEmpty()) {
        box = new QMessageBox(icon, applicationTitle(), text, QMessageBox::Ok, owner);
    } else {
        // The details of a whole run can be hundreds of lines.
        box = new ResizableMessageBox(icon, applicationTitle(), text, QMessageBox::Ok, owner);
        box->setDetailedText(details);
    }
    widenForCaption(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    centreOnScreen(box);
    return box;
}
