// The network port under the link, against a scripted RFC 2217 server in
// this process: what ser2net cannot be made to do on request (answer a
// setting late, not at all, or refuse COM port control), and the exact
// bytes and their order on the connection. The byte values are RFC 854's
// and RFC 2217's (IAC 255, SB 250, SE 240, DO 253, DONT 254; COM-PORT-OPTION
// 44, SET-BAUDRATE 1, PURGE-DATA 12, the server's answers +100).
#include "dn_comport.h"
#include "dn_telnet.h"
#include "ser2net_server.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>
#include <atomic>
#include <memory>

namespace {

// One client at a time; lives on a thread of its own, because the port's
// calls block the test's thread while they wait for the server.
class ScriptedServer : public QObject
{
public:
    bool refuseComPort = false;
    int settingAnswerDelayMs = 0; // for settings after the opening ones
    bool answerLaterSettings = true;

    ScriptedServer()
    {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(this, [this] {
            m_server = new QTcpServer(this);
            m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
            QObject::connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        }, Qt::BlockingQueuedConnection);
    }
    ~ScriptedServer()
    {
        QMetaObject::invokeMethod(this, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QString url() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_port); }

    // Sends data bytes to the client, in the pieces given.
    void send(const QList<QByteArray> &pieces)
    {
        QMetaObject::invokeMethod(this, [this, pieces] {
            for (const QByteArray &piece : pieces) {
                m_client->write(piece);
                m_client->flush();
                QThread::msleep(20);
            }
        }, Qt::BlockingQueuedConnection);
    }

    struct Event
    {
        qint64 atMs;
        QByteArray what; // "data <hex>" or "sb <hex>" or "answer <hex>"
    };
    QList<Event> events() const
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }
    QByteArray data() const
    {
        QMutexLocker lock(&m_mutex);
        return m_data;
    }
    int subnegotiations(uint8_t command) const
    {
        QMutexLocker lock(&m_mutex);
        int n = 0;
        for (const Event &e : m_events)
            n += e.what.startsWith("sb ") && QByteArray::fromHex(e.what.mid(3)).at(0) == char(command);
        return n;
    }

private:
    void accept()
    {
        m_client = m_server->nextPendingConnection();
        m_clock.start();
        QObject::connect(m_client, &QTcpSocket::readyRead, this, [this] { onRead(); });
        const uint8_t verb = refuseComPort ? telnet::kDont : telnet::kDo;
        const char opening[] = {char(telnet::kIac), char(verb), char(telnet::kOptComPort)};
        m_client->write(opening, sizeof opening);
    }

    void log(const QByteArray &what)
    {
        QMutexLocker lock(&m_mutex);
        m_events << Event{m_clock.elapsed(), what};
    }

    void onRead()
    {
        const QByteArray in = m_client->readAll();
        for (const char c : in) {
            const uint8_t b = uint8_t(c);
            switch (m_state) {
            case 0: // data
                if (b == telnet::kIac)
                    m_state = 1;
                else
                    addData(c);
                break;
            case 1: // after IAC
                if (b == telnet::kIac) {
                    addData(c);
                    m_state = 0;
                } else if (b == telnet::kSb) {
                    m_sb.clear();
                    m_state = 3;
                } else {
                    m_state = 2; // a verb: its option follows
                }
                break;
            case 2: m_state = 0; break;
            case 3: // subnegotiation
                if (b == telnet::kIac)
                    m_state = 4;
                else
                    m_sb.append(c);
                break;
            case 4:
                if (b == telnet::kSe) {
                    onSubnegotiation(m_sb);
                    m_state = 0;
                } else {
                    m_sb.append(c);
                    m_state = 3;
                }
                break;
            }
        }
    }

    void addData(char c)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_data.append(c);
        }
        log("data " + QByteArray(1, c).toHex());
    }

    void onSubnegotiation(const QByteArray &sb)
    {
        if (sb.size() < 2 || uint8_t(sb.at(0)) != telnet::kOptComPort)
            return;
        const QByteArray body = sb.mid(1);
        log("sb " + body.toHex());
        const uint8_t command = uint8_t(body.at(0));
        // The opening's four settings are answered at once; later ones as
        // the test says.
        const bool opening = ++m_settings <= 4;
        if (command == telnet::kPurgeData || (!opening && !answerLaterSettings))
            return;
        QByteArray answer = body;
        answer[0] = char(command + telnet::kServerOffset);
        const QByteArray wire = telnet::ComPortCommand(uint8_t(answer.at(0)), answer.mid(1));
        const int delay = opening ? 0 : settingAnswerDelayMs;
        QTimer::singleShot(delay, this, [this, wire, answer] {
            log("answer " + answer.toHex());
            m_client->write(wire);
        });
    }

    QThread m_thread;
    QTcpServer *m_server = nullptr;
    QTcpSocket *m_client = nullptr;
    quint16 m_port = 0;
    QElapsedTimer m_clock;
    int m_state = 0;
    int m_settings = 0;
    QByteArray m_sb;
    mutable QMutex m_mutex;
    QList<Event> m_events;
    QByteArray m_data;
};

const uint8_t kRequest[] = {0x01, 0x46, 0x00, 0x00, 0x07, 0x4D, 0x4A};

} // namespace

class TstNetPort : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A new speed is in force at the server before the request leaves:
    // the request's first byte comes after the server's answer to
    // SET-BAUDRATE, however late that answer is (within its bound).
    void speedConfirmedBeforeTheRequest_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("answered at once") << 0;
        QTest::newRow("answered after 300 ms") << 300;
    }
    void speedConfirmedBeforeTheRequest()
    {
        QFETCH(int, delayMs);
        ScriptedServer server;
        server.settingAnswerDelayMs = delayMs;
        TApdComPort port(1);
        port.SetDeviceName(server.url());
        port.SetOpen(true);
        QVERIFY(port.Open());
        port.SetBaud(19200);
        QElapsedTimer clock;
        clock.start();
        port.PutBlock(kRequest, int(sizeof kRequest));
        QVERIFY(clock.elapsed() >= delayMs - 5);
        QTRY_COMPARE(server.data().size(), qsizetype(sizeof kRequest));
        const QList<ScriptedServer::Event> events = server.events();
        qsizetype answer = -1;
        qsizetype firstData = -1;
        for (qsizetype i = 0; i < events.size(); ++i) {
            if (events[i].what == "answer 6500004b00")
                answer = i;
            if (events[i].what.startsWith("data ") && firstData < 0)
                firstData = i;
        }
        QVERIFY2(answer >= 0 && firstData > answer, "the request left before the speed was confirmed");
    }

    // A server that never confirms a new speed: the request fails within
    // the bound, in words, and nothing of it goes out at the old speed.
    void unconfirmedSpeedFailsInWords()
    {
        ScriptedServer server;
        server.answerLaterSettings = false;
        TApdComPort port(1);
        port.SetDeviceName(server.url());
        port.SetOpen(true);
        port.SetBaud(19200);
        QElapsedTimer clock;
        clock.start();
        QVERIFY_THROWS_EXCEPTION(EComError, port.PutBlock(kRequest, int(sizeof kRequest)));
        QVERIFY(clock.elapsed() < 3000);
        QVERIFY2(PortFailureText(port.LastFailure()).contains(QStringLiteral("did not confirm the line's settings (19200 baud)")),
                 qPrintable(PortFailureText(port.LastFailure())));
        QTest::qWait(100);
        QVERIFY(server.data().isEmpty());
    }

    // A flush of the link throws away what the server holds from the line.
    void flushPurgesTheServer()
    {
        ScriptedServer server;
        TApdComPort port(1);
        port.SetDeviceName(server.url());
        port.SetOpen(true);
        port.FlushInBuffer();
        QTRY_COMPARE(server.subnegotiations(telnet::kPurgeData), 1);
        QVERIFY(server.events().last().what == "sb 0c01");
    }

    // 0xFF both ways: doubled on the way out, and a doubled pair split
    // between two TCP segments read as one data byte.
    void iacBothWays()
    {
        ScriptedServer server;
        TApdComPort port(1);
        port.SetDeviceName(server.url());
        port.SetOpen(true);
        const uint8_t out[] = {0x01, 0xFF, 0x02};
        port.PutBlock(out, int(sizeof out));
        QTRY_COMPARE(server.data(), QByteArray::fromHex("01ff02"));
        server.send({QByteArray::fromHex("c5ff"), QByteArray::fromHex("ffff"), QByteArray::fromHex("ff00")});
        QVERIFY(port.WaitForInput(4, 2000));
        QTRY_COMPARE(port.InBuffUsed(), 4);
        uint8_t in[4] = {};
        port.GetBlock(in, 4);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(in), 4), QByteArray::fromHex("c5ffff00"));
    }

    // While a send waits for a server that does not answer, the settings a
    // window changes on the port (speed, parity, closing it) come back at
    // once: the wait is the sending thread's alone, not the I/O thread's.
    void windowNotHeldByAConnect()
    {
        SilentListener silent;
        QVERIFY(silent.port() != 0);
        TApdComPort port(1);
        port.SetDeviceName(QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.port()));
        std::atomic<bool> refused{false};
        std::unique_ptr<QThread> sender(QThread::create([&] {
            try {
                port.SetOpen(true);
            } catch (const EComError &) {
                refused = true;
            }
        }));
        sender->start();
        // A moment for the sender to be inside its connect (it stays there
        // 3 s); the window's calls below must not wait on it either way.
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        port.SetBaud(19200);
        port.SetParity(TParity::Odd);
        QVERIFY2(clock.elapsed() < 200, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(sender->wait(10000));
        QVERIFY(refused);
        QVERIFY2(PortFailureText(port.LastFailure()) == QStringLiteral("no answer from 127.0.0.1:%1").arg(silent.port()),
                 qPrintable(PortFailureText(port.LastFailure())));
    }

    // A Telnet server without COM port control (a plain Telnet port, not
    // the server's RFC 2217 one) is refused in words that say what to use.
    void serverWithoutComPortControl()
    {
        ScriptedServer server;
        server.refuseComPort = true;
        TApdComPort port(1);
        port.SetDeviceName(server.url());
        QVERIFY_THROWS_EXCEPTION(EComError, port.SetOpen(true));
        QVERIFY(!port.Open());
        QVERIFY2(PortFailureText(port.LastFailure()).contains(QStringLiteral("refused RFC 2217 COM port control")),
                 qPrintable(PortFailureText(port.LastFailure())));
    }
};

QTEST_GUILESS_MAIN(TstNetPort)
#include "tst_net_port.moc"
