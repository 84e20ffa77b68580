// A real serial device server for tests: Debian's ser2net in front of a
// simulator's pseudo-terminal, on a free loopback port, with a YAML file of
// the test's own. Started and ended by its PID; started again on the same
// port to play a server that restarts. Beside it, the network's misdeeds:
// a relay that holds every chunk, and a listener that never answers.
#pragma once

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

inline constexpr char kSer2netPath[] = "/usr/sbin/ser2net";

// A TCP port nobody listens on now (the kernel's pick for a listener that
// is closed again at once).
inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

class Ser2net
{
public:
    enum Kind { Raw, Rfc2217 };

    // connector: the line's settings at the start, as ser2net writes them
    // ("9600n82"); over RFC 2217 the client changes them.
    Ser2net(Kind kind, const QString &pty, const QString &lineSettings = QStringLiteral("9600n82"))
        : m_kind(kind)
        , m_pty(pty)
        , m_line(lineSettings)
        , m_port(freeLoopbackPort())
    {
    }
    ~Ser2net() { stop(); }

    quint16 port() const { return m_port; }
    QString url(const QString &query = QString()) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(m_kind == Rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp"))
            .arg(m_port)
            .arg(query);
    }

    bool start()
    {
        const QString accepter = m_kind == Rfc2217 ? QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1").arg(m_port)
                                                   : QStringLiteral("tcp,127.0.0.1,%1").arg(m_port);
        const QString yaml = QStringLiteral("connection: &line\n"
                                            "  accepter: %1\n"
                                            "  connector: serialdev,%2,%3,local\n"
                                            "  options:\n"
                                            "    max-connections: 1\n")
                                 .arg(accepter, m_pty, m_line);
        const QString file = m_dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(yaml.toUtf8()) != yaml.toUtf8().size())
            return false;
        f.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QString::fromLatin1(kSer2netPath),
                        {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), file});
        if (!m_process.waitForStarted())
            return false;
        // Up once it takes a connection (which it drops again at once).
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, m_port);
            if (s.waitForConnected(200)) {
                s.abort();
                return true;
            }
            if (m_process.state() != QProcess::Running)
                return false;
            QTest::qWait(20);
        }
        return false;
    }

    // SIGKILL: the server gone at once, as on a power cut of the gateway;
    // the kernel still closes its connections.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(5000)) {
            ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
            m_process.waitForFinished(5000);
        }
    }

private:
    Kind m_kind;
    QString m_pty;
    QString m_line;
    quint16 m_port;
    QTemporaryDir m_dir;
    QProcess m_process;
};

// A slow network between the program and the server: every chunk either
// way is held this long before it goes on, as over a loaded radio or VPN
// link. Runs on the test's event loop.
class SlowRelay : public QObject
{
public:
    SlowRelay(quint16 target, int holdMs)
        : m_target(target)
        , m_holdMs(holdMs)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    void accept()
    {
        while (QTcpSocket *in = m_server.nextPendingConnection()) {
            auto *out = new QTcpSocket(in);
            out->connectToHost(QHostAddress::LocalHost, m_target);
            forward(in, out);
            forward(out, in);
            QObject::connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
            QObject::connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
        }
    }
    void forward(QTcpSocket *from, QTcpSocket *to)
    {
        QObject::connect(from, &QTcpSocket::readyRead, to, [this, from, to] {
            const QByteArray chunk = from->readAll();
            QTimer::singleShot(m_holdMs, to, [to, chunk] { to->write(chunk); });
        });
    }

    QTcpServer m_server;
    quint16 m_target;
    int m_holdMs;
};

// A listener that never accepts, its queue full: the kernel drops every
// further connection attempt unanswered, as a host behind a firewall that
// drops does.
class SilentListener
{
public:
    SilentListener()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listen, 0) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        // Enough waiting connections to fill a queue of any rounding.
        for (int i = 0; i < kFillers; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
            m_fillers[i] = fd;
        }
    }
    ~SilentListener()
    {
        for (int fd : m_fillers)
            if (fd >= 0)
                ::close(fd);
        if (m_listen >= 0)
            ::close(m_listen);
    }
    quint16 port() const { return m_port; }

private:
    static constexpr int kFillers = 4;
    int m_listen = -1;
    int m_fillers[kFillers] = {-1, -1, -1, -1};
    quint16 m_port = 0;
};
