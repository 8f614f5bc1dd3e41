#pragma once

#include <QObject>

class QAction;
class QListWidget;
class QListWidgetItem;
class QPoint;

// What a user can do with the list after a run: open a saved picture with
// the desktop's viewer (double-click, Enter, or the menu), show it in its
// folder, and copy an entry's address, its file's whole path, or the whole
// list as a table. The context menu (the right button or the menu key)
// offers what fits the entry: an entry not saved, only the copying. Every
// action has its shortcut, shown in the menu. Where the desktop has no
// program to open a file or folder with, a box tells the user what to install.
class EntryActions : public QObject
{
    Q_OBJECT
public:
    explicit EntryActions(QListWidget *list);

    QAction *open() const { return m_open; }
    QAction *showInFolder() const { return m_showInFolder; }
    QAction *copyAddress() const { return m_copyAddress; }
    QAction *copyFileName() const { return m_copyFileName; }
    QAction *copyList() const { return m_copyList; }

    // The whole list, one entry a line: address, file name, outcome,
    // separated by tabs, for a spreadsheet.
    QString listAsTable() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAction *addAction(const QString &text, const QKeySequence &shortcut, void (EntryActions::*slot)());
    void showMenu(QListWidgetItem *item, const QPoint &globalPos);
    QListWidgetItem *savedCurrent() const;
    void openCurrent();
    void showCurrentInFolder();
    void copyCurrentAddress();
    void copyCurrentFileName();
    void copyWholeList();

    QListWidget *m_list;
    QAction *m_open;
    QAction *m_showInFolder;
    QAction *m_copyAddress;
    QAction *m_copyFileName;
    QAction *m_copyList;
};
