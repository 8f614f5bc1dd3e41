/*
 * Finds and loads the browser module at the first accepted navigation, then hands calls on to the
 * engine object the module makes. Navigate() alone triggers the loading, through attach(); until
 * that has succeeded the other calls do nothing or return null or empty values, and
 * setLoadImages() just keeps its choice in m_settings for the engine to come. The engine reports
 * back through the private Events overrides, which turn its reports into signals.
 */
#include "tinternetexplorer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace {

constexpr char ModuleName[] = "tessavo-browser.so";

// One path for the whole process, shared by setModulePath() and moduleCandidates(); empty means
// the usual places are searched.
QString &modulePath()
{
    static QString path;
    return path;
}

QtMessageHandler previousHandler = nullptr;

// Loaded, the web engine warns that it was not set up before the
// application: that is on purpose (the module's browser shares its OpenGL
// context itself), and says nothing to a user.
void dropPluginWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.startsWith(QLatin1String("Qt WebEngine seems to be initialized from a plugin")))
        previousHandler(type, context, message);
}

template<typename Load>
auto withoutPluginWarning(Load load)
{
    previousHandler = qInstallMessageHandler(dropPluginWarning);
    const auto loaded = load();
    qInstallMessageHandler(previousHandler);
    return loaded;
}

} // namespace

TInternetExplorer::TInternetExplorer(QObject *owner)
    : QObject(owner)
{
}

TInternetExplorer::~TInternetExplorer()
{
    // Its pages go before anything they report to; the module itself stays
    // loaded, as a web engine cannot be unloaded.
    delete m_engine;
}

QStringList TInternetExplorer::moduleCandidates()
{
    // A path that was set replaces the search: there is no falling back to the usual places.
    if (!modulePath().isEmpty())
        return { modulePath() };
    const QDir program(QCoreApplication::applicationDirPath());
    return { program.filePath(QLatin1String(ModuleName)),
             QDir::cleanPath(program.filePath(QStringLiteral(TESSAVO_MODULE_FROM_PROGRAM) + u'/'
                                              + QLatin1String(ModuleName))) };
}

void TInternetExplorer::setModulePath(const QString &path)
{
    modulePath() = path;
}

bool TInternetExplorer::attach(QString *errorString)
{
    if (m_engine)
        return true;
    const QStringList candidates = moduleCandidates();
    // The first candidate that exists wins; with none, the last one stays chosen, so the error
    // below still has a file to name.
    QString path = candidates.constLast();
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate)) {
            path = candidate;
            break;
        }
    }
    QLibrary module(path);
    // resolve() loads the library by itself, so the warning filter must be in place around it. A
    // failed load and a missing entry point both give null here.
    const auto make = reinterpret_cast<MakeBrowserEngine>(withoutPluginWarning([&module] {
        return module.resolve(TESSAVO_BROWSER_ENTRY);
    }));
    if (!make) {
        if (errorString)
            *errorString = tr("The browser module %1 could not be loaded: %2").arg(path, module.errorString());
        // m_engine stays null, so the next Navigate() looks for the module again.
        return false;
    }
    m_engine = make(this, m_settings, this);
    return true;
}

bool TInternetExplorer::Navigate(const QString &address, QString *errorString)
{
    // Checked before attach(), so an address that is too long does not load the module.
    if (address.size() > MaxAddressLength) {
        if (errorString)
            *errorString = tr("The address is too long for the browser (%1 characters; at most %2).")
                                   .arg(address.size())
                                   .arg(MaxAddressLength);
        return false;
    }
    return attach(errorString) && m_engine->Navigate(address, errorString);
}

void TInternetExplorer::Prepare(const QStringList &addresses)
{
    // Nothing is started for it: pages ahead wait for the engine's start.
    if (m_engine)
        m_engine->Prepare(addresses);
}

void TInternetExplorer::DropPrepared()
{
    if (m_engine)
        m_engine->DropPrepared();
}

const HtmlDocument *TInternetExplorer::PreparedDocument() const
{
    return m_engine ? m_engine->PreparedDocument() : nullptr;
}

const HtmlDocument *TInternetExplorer::Document() const
{
    return m_engine ? m_engine->Document() : nullptr;
}

QByteArray TInternetExplorer::userAgent() const
{
    return m_engine ? m_engine->userAgent() : QByteArray();
}

QString TInternetExplorer::errorString() const
{
    return m_engine ? m_engine->errorString() : QString();
}

void TInternetExplorer::setLoadImages(bool load)
{
    // Kept even without an engine, as attach() passes m_settings on when it makes one.
    m_settings.loadImages = load;
    if (m_engine)
        m_engine->setLoadImages(load);
}

void TInternetExplorer::documentComplete(const QUrl &url)
{
    Q_EMIT DocumentComplete(url);
}

void TInternetExplorer::preparedComplete()
{
    Q_EMIT PreparedComplete();
}
