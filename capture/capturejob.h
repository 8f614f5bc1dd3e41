#pragma once

#include "httpresult.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class HttpClient;
class HttpReply;

// The pictures of one scanned page: for each address that ends in JPG or
// JPEG, in list order, a download, the JPEG header check, the rename of the
// entry to its file name, and the all-or-nothing save into the folder.
//
// A picture is written on a worker thread while the next one downloads; the
// results still come in list order, each entry's rename after the save before
// it. A failed download is silent: nothing is written. A failed save stops
// the job where it is (saveFailed): the download under way is dropped, later
// entries are not renamed, and finished() never comes.
class CaptureJob : public QObject
{
    Q_OBJECT
public:
    // folder is asked at every save: the user may change it while the job runs.
    CaptureJob(HttpClient *client, const QStringList &addresses,
               std::function<QString()> folder, QObject *parent = nullptr);
    // Waits for a picture still being written, so none is left half done.
    ~CaptureJob() override;

    void start();
    // Stops: the transfer is dropped. A picture already being written is
    // finished first and reported (pictureSaved or saveFailed); nothing else
    // is emitted afterwards.
    void cancel();

    struct SaveOutcome
    {
        bool ok = false;
        QString reason;
    };

Q_SIGNALS:
    void entryRewritten(int index, const QString &fileName);
    void pictureSaved(const QString &path);
    void saveFailed(const QString &path, const QString &reason);
    void finished();

private:
    void downloadNext();
    void downloaded(const HttpResult &result);
    void accept(const HttpResult &result);
    void saved();
    bool report(const SaveOutcome &outcome);
    void finishIfDone();

    QPointer<HttpClient> m_client;
    const QStringList m_addresses;
    const std::function<QString()> m_folder;
    QPointer<HttpReply> m_reply;
    qsizetype m_index = -1;   // the entry being downloaded
    QFutureWatcher<SaveOutcome> m_save;
    QString m_savePath;
    bool m_saving = false;
    // Downloaded while the picture before it was still being written.
    std::optional<HttpResult> m_waiting;
    bool m_stopped = false;
};
