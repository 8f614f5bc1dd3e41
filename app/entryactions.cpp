/*
 * Gives a list of addresses its actions, each reachable by shortcut and, where it fits, from a
 * context menu built for the entry under the pointer or the current one. All but the copying of
 * the whole list work on the list's current item, so a double-click or a right click first makes
 * its entry current. What an entry offers is read from its EntryRole data at that moment, so
 * nothing here has to follow the run.
 */
#include "entryactions.h"

#include "desktopopener.h"
#include "entryroles.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>

EntryActions::EntryActions(QListWidget *list)
    : QObject(list)
    , m_list(list)
{
    m_open = addAction(tr("&Open"), QKeySequence(Qt::Key_Return), &EntryActions::openCurrent);
    m_showInFolder = addAction(tr("Show in &Folder"), QKeySequence(Qt::CTRL | Qt::Key_Return),
                               &EntryActions::showCurrentInFolder);
    // The keypad's Enter too; the menu shows the first.
    m_open->setShortcuts({ QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter) });
    m_showInFolder->setShortcuts({ QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter) });
    m_copyAddress = addAction(tr("Copy &Address"), QKeySequence::Copy, &EntryActions::copyCurrentAddress);
    m_copyFileName = addAction(tr("Copy File &Name"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
                               &EntryActions::copyCurrentFileName);
    m_copyList = addAction(tr("Copy &List"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C),
                           &EntryActions::copyWholeList);
    connect(list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        m_list->setCurrentItem(item);
        openCurrent();
    });
    // The right button reaches the viewport, the menu key the list itself.
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
}

QAction *EntryActions::addAction(const QString &text, const QKeySequence &shortcut, void (EntryActions::*slot)())
{
    auto *action = new QAction(text, this);
    action->setShortcut(shortcut);
    // The keys work only while the list itself has the focus, so Return and Copy keep their
    // meaning in the window's other fields. The shortcut also needs the action added to the list,
    // as done below.
    action->setShortcutContext(Qt::WidgetShortcut);
    connect(action, &QAction::triggered, this, slot);
    m_list->addAction(action);
    return action;
}

bool EntryActions::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ContextMenu)
        return QObject::eventFilter(watched, event);
    const auto *menu = static_cast<QContextMenuEvent *>(event);
    QListWidgetItem *item = nullptr;
    QPoint at = menu->globalPos();
    // The menu key means the current entry, wherever the pointer is; the menu then opens at that
    // entry's centre, or at the event's own position if no entry is current.
    if (menu->reason() == QContextMenuEvent::Keyboard) {
        item = m_list->currentItem();
        if (item)
            at = m_list->viewport()->mapToGlobal(m_list->visualItemRect(item).center());
    } else {
        // itemAt() expects viewport coordinates and gives null where there is no entry; the menu
        // then offers only the copying of the whole list.
        item = m_list->itemAt(m_list->viewport()->mapFromGlobal(menu->globalPos()));
    }
    if (item)
        m_list->setCurrentItem(item);
    showMenu(item, at);
    return true;
}

void EntryActions::showMenu(QListWidgetItem *item, const QPoint &globalPos)
{
    if (m_list->count() == 0)
        return;
    // The menu only borrows the actions, which belong to this object and outlive it; exec()
    // returns once the menu has closed.
    QMenu menu(m_list);
    if (item && item->data(EntryRole::Saved).toBool()) {
        menu.addAction(m_open);
        menu.addAction(m_showInFolder);
        menu.addSeparator();
    }
    if (item) {
        menu.addAction(m_copyAddress);
        // An entry that was processed but not saved has a path too, so this can be offered without
        // Open.
        if (item->data(EntryRole::Path).isValid())
            menu.addAction(m_copyFileName);
    }
    menu.addAction(m_copyList);
    menu.exec(globalPos);
}

QListWidgetItem *EntryActions::savedCurrent() const
{
    // Shortcuts and a double-click come here without the menu's check, so an entry that is not
    // saved is turned away here.
    QListWidgetItem *item = m_list->currentItem();
    return item && item->data(EntryRole::Saved).toBool() ? item : nullptr;
}

void EntryActions::openCurrent()
{
    if (QListWidgetItem *item = savedCurrent())
        openWithTheDesktop(m_list->window(), item->data(EntryRole::Path).toString());
}

void EntryActions::showCurrentInFolder()
{
    if (QListWidgetItem *item = savedCurrent())
        showInFileManager(m_list->window(), item->data(EntryRole::Path).toString(), InFileManager::ItemInItsFolder);
}

void EntryActions::copyCurrentAddress()
{
    if (const QListWidgetItem *item = m_list->currentItem())
        QGuiApplication::clipboard()->setText(item->data(EntryRole::Address).toString());
}

void EntryActions::copyCurrentFileName()
{
    const QListWidgetItem *item = m_list->currentItem();
    if (item && item->data(EntryRole::Path).isValid())
        QGuiApplication::clipboard()->setText(item->data(EntryRole::Path).toString());
}

QString EntryActions::listAsTable() const
{
    QStringList rows;
    for (int i = 0; i < m_list->count(); ++i) {
        const QListWidgetItem *item = m_list->item(i);
        // An entry not processed yet keeps an empty second column, so the outcome stays in the
        // third.
        const bool processed = item->data(EntryRole::Path).isValid();
        rows.append(QStringList{ item->data(EntryRole::Address).toString(),
                                 processed ? item->data(EntryRole::FileName).toString() : QString(),
                                 item->data(EntryRole::Outcome).toString() }
                            .join(u'\t'));
    }
    return rows.join(u'\n') + u'\n';
}

void EntryActions::copyWholeList()
{
    // For an empty list the table is a lone line break, which would replace what the clipboard
    // holds.
    if (m_list->count() > 0)
        QGuiApplication::clipboard()->setText(listAsTable());
}
