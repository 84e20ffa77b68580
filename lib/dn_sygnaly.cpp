#include "dn_sygnaly.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QSocketNotifier>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#if defined(Q_OS_UNIX)
// The handler's whole world: plain globals, as it may touch nothing else.
// [0] is the end the handler writes, [1] the one the event loop reads.
int g_fd[2] = {-1, -1};
volatile std::sig_atomic_t g_nadszedl = 0;
// The handlers found when the object took its signals, by signal number.
constexpr int kNajwiekszySygnal = NSIG;
struct sigaction g_poprzednie[kNajwiekszySygnal];

void naSygnal(int A_Sygnal)
{
    g_nadszedl = 1;
    const char c = static_cast<char>(A_Sygnal);
    // The end is non-blocking: a flood of signals that fills the socket
    // loses bytes, never hangs the handler, and one byte is all it takes.
    const int saved = errno;
    (void)!::write(g_fd[0], &c, 1);
    errno = saved;
}
#endif

} // namespace

std::vector<int> TSygnaly::SygnalyKonca()
{
#if defined(Q_OS_UNIX)
    return {SIGTERM, SIGINT, SIGHUP};
#else
    return {};
#endif
}

TSygnaly::TSygnaly(const std::vector<int> &A_Sygnaly, TWywolania A_Wywolania, QObject *parent)
    : QObject(parent)
{
#if defined(Q_OS_UNIX)
    for (int s : A_Sygnaly) {
        if (s <= 0 || s >= kNajwiekszySygnal)
            return;
    }
    if (g_fd[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fd) != 0)
        return;
    m_sygnaly = A_Sygnaly;
    m_czynne = true;
    g_nadszedl = 0;
    // A thread without an event loop (a command's plain loop) asks
    // Nadszedl instead.
    if (QAbstractEventDispatcher::instance()) {
        m_notifier = new QSocketNotifier(g_fd[1], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &TSygnaly::czytaj);
    }
    struct sigaction sa {};
    sa.sa_handler = naSygnal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = A_Wywolania == TWywolania::Wznawiane ? SA_RESTART : 0;
    for (int s : m_sygnaly)
        ::sigaction(s, &sa, &g_poprzednie[s]);
#else
    Q_UNUSED(A_Sygnaly);
    Q_UNUSED(A_Wywolania);
#endif
}

TSygnaly::~TSygnaly()
{
#if defined(Q_OS_UNIX)
    if (!m_czynne)
        return;
    for (int s : m_sygnaly)
        ::sigaction(s, &g_poprzednie[s], nullptr);
    delete m_notifier;
    ::close(g_fd[0]);
    ::close(g_fd[1]);
    g_fd[0] = g_fd[1] = -1;
#endif
}

bool TSygnaly::Nadszedl() const
{
#if defined(Q_OS_UNIX)
    return m_czynne && g_nadszedl != 0;
#else
    return false;
#endif
}

void TSygnaly::czytaj()
{
#if defined(Q_OS_UNIX)
    char c[16];
    const ssize_t n = ::read(g_fd[1], c, sizeof c);
    if (n > 0)
        emit Odebrano(static_cast<unsigned char>(c[0]));
#endif
}
