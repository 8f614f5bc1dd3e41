/*
 * Carries signals into the event loop through a file-scope socket pair, because a handler gets no
 * object pointer. The constructor creates the pair before installing the handlers, and the
 * destructor undoes this in reverse. The pair serves one instance at a time.
 */
#include "signalclose.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int Signals[] = { SIGTERM, SIGINT, SIGHUP };
int pair[2] = { -1, -1 };

void handle(int signal)
{
    // All that is safe here.
    const int saved = errno;
    const char number = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(pair[1], &number, 1);
    // The interrupted code may be about to read errno.
    errno = saved;
}

} // namespace

SignalClose::SignalClose(QWidget *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    // Non-blocking, so a full buffer cannot stall the handler and the loop in received() ends once
    // drained.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        return;
    m_notifier = new QSocketNotifier(pair[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalClose::received);
    struct sigaction action {};
    action.sa_handler = handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : Signals)
        ::sigaction(signal, &action, nullptr);
}

SignalClose::~SignalClose()
{
    if (!m_notifier)
        return;
    // Default actions return first, so no handler writes to a closed descriptor.
    for (int signal : Signals)
        ::signal(signal, SIG_DFL);
    delete m_notifier;
    ::close(pair[0]);
    ::close(pair[1]);
    pair[0] = pair[1] = -1;
}

void SignalClose::received()
{
    char numbers[16];
    while (::read(pair[0], numbers, sizeof numbers) > 0) {
    }
    // As on Alt+F4; and the program ends even where a box keeps a window open.
    if (m_window)
        m_window->close();
    QCoreApplication::quit();
}
