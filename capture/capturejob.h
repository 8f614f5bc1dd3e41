#pragma once

#include "httpresult.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class HttpClient;
class HttpReply;
class PictureFile;

// The pictures of one scanned page: for each address that ends in JPG or
// JPEG, in list order, a download, the JPEG header check, the rename of the
// entry to its file name, and the all-or-nothing save into the folder. The
// picture is written as it arrives, to a temporary file that becomes the
// picture only once it has all come and reads as a JPEG.
//
// A failed download is silent: nothing is written. So is a save that fails
// for this picture's name alone (a folder of that name is in the way). A
// failed save that would fail for every picture (the folder is missing or
// not writable, the disk is full), or a write that fails while the picture
// comes in, stops the job where it is (saveFailed) and finished() never
// comes.
class CaptureJob : public QObject
{
    Q_OBJECT
public:
    // folder is asked for every picture: the user may change it while the job runs.
    CaptureJob(HttpClient *client, const QStringList &addresses,
               std::function<QString()> folder, QObject *parent = nullptr);
    ~CaptureJob() override;

    // Where the folder takes no file when a picture's download starts, the
    // picture is held in memory, up to this many bytes, and saved once it
    // has come (the user may make the folder meanwhile); a longer one fails.
    static constexpr qint64 DefaultMemoryLimit = 256 * 1024 * 1024;
    void setMemoryLimit(qint64 bytes) { m_memoryLimit = bytes; }

    void start();
    // Stops at once: the transfer is dropped and nothing more is emitted.
    void cancel();

Q_SIGNALS:
    void entryRewritten(int index, const QString &fileName);
    void pictureSaved(const QString &path);
    void saveFailed(const QString &path, const QString &reason);
    void finished();

private:
    void downloadNext();
    void downloaded(const HttpResult &result);
    void stopAtFailedSave(const QString &reason);

    QPointer<HttpClient> m_client;
    const QStringList m_addresses;
    const std::function<QString()> m_folder;
    QPointer<HttpReply> m_reply;
    qsizetype m_index = -1;   // the entry being downloaded
    QString m_path;           // where it goes
    QString m_fileName;       // and the name the list shows
    std::unique_ptr<PictureFile> m_file;   // what has come of it, unless held in memory
    QByteArray m_held;                      // what has come of it when held in memory
    qint64 m_memoryLimit = DefaultMemoryLimit;
    bool m_stopped = false;
};
