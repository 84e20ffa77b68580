// Lines behind a serial device server: rh_poll and the monitor as users run
// them, against Debian's ser2net serving the simulator's pseudo-terminal on
// a loopback port, in raw TCP and in RFC 2217.
#include "dn_thr_trans_rh.h"
#include "fenwire_sim.h"
#include "ser2net_server.h"
#include "simdevice.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <csignal>

namespace {

struct Result
{
    int exitCode = -1;
    QStringList out;
    QString err;
};

// rh_poll to its end; the test's event loop runs meanwhile (a relay lives
// on it).
Result runPoll(const QStringList &args, int timeoutMs = 30000)
{
    QProcess p;
    QSignalSpy finished(&p, &QProcess::finished);
    p.start(QStringLiteral(RH_POLL_PATH), args);
    Result r;
    if (!p.waitForStarted() || !finished.wait(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QStringList csvArgs(const QString &port, int count)
{
    return {QStringLiteral("--port"), port, QStringLiteral("--count"), QString::number(count),
            QStringLiteral("--interval"), QStringLiteral("0.2"), QStringLiteral("--csv")};
}

// The temperature and humidity fields of rh_poll's CSV reading lines.
QStringList values(const Result &r)
{
    QStringList v;
    for (const QString &line : r.out.mid(1)) {
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() > 2)
            v << fields.at(1) + QLatin1Char('/') + fields.at(2);
    }
    return v;
}

} // namespace

class TstNet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Readings through either kind of server; -0.1 degrees travels as
    // FF FF, which Telnet doubles on the way and must undouble.
    void readings_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("temperature");
        QTest::addColumn<QString>("shown");
        QTest::newRow("raw TCP") << int(Ser2net::Raw) << 215 << "21.5/45.3";
        QTest::newRow("RFC 2217") << int(Ser2net::Rfc2217) << 215 << "21.5/45.3";
        QTest::newRow("raw TCP, -0.1 (FF FF)") << int(Ser2net::Raw) << -1 << "-0.1/45.3";
        QTest::newRow("RFC 2217, -0.1 (FF FF, doubled by Telnet)") << int(Ser2net::Rfc2217) << -1 << "-0.1/45.3";
    }
    void readings()
    {
        QFETCH(int, kind);
        QFETCH(int, temperature);
        QFETCH(QString, shown);
        fwsim::Simulator sim(fixedReadings(temperature, 453));
        QVERIFY(sim.start());
        Ser2net server(Ser2net::Kind(kind), sim.devicePath());
        QVERIFY(server.start());
        const Result r = runPoll(csvArgs(server.url(), 3));
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(values(r), (QStringList{shown, shown, shown}));
        QVERIFY2(r.err.contains(QStringLiteral("requests 4, good replies 4, time-outs 0")), qPrintable(r.err));
    }

    // Over RFC 2217 the speed is ours to set: a device at 19200 answers
    // behind a server whose line starts at 9600, and the frames reach the
    // line at 19200.
    void rfc2217SetsTheSpeed()
    {
        fwsim::Config c = fixedReadings(215, 453);
        c.baud = 19200;
        fwsim::Simulator sim(c);
        QVERIFY(sim.start());
        Ser2net server(Ser2net::Rfc2217, sim.devicePath(), QStringLiteral("9600n82"));
        QVERIFY(server.start());
        Result r = runPoll(csvArgs(server.url(), 2) + QStringList{QStringLiteral("--baud"), QStringLiteral("19200")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(values(r), (QStringList{"21.5/45.3", "21.5/45.3"}));
        const QList<fwsim::Request> requests = sim.requests();
        QVERIFY(!requests.isEmpty());
        for (const fwsim::Request &q : requests)
            QCOMPARE(q.baud, 19200);
    }

    // The FWDL route: a request at the unit's speed, then the device's. Over
    // RFC 2217 both speeds reach the line in turn; over raw TCP the second
    // speed cannot be had, and the reading says so in words.
    void fwdlSpeedSwitch_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("works");
        QTest::newRow("RFC 2217: the server switches") << int(Ser2net::Rfc2217) << true;
        QTest::newRow("raw TCP: says the server must be set") << int(Ser2net::Raw) << false;
    }
    void fwdlSpeedSwitch()
    {
        QFETCH(int, kind);
        QFETCH(bool, works);
        fwsim::Config c = fixedReadings(215, 453);
        c.fwdl = true;
        c.fwdlAddress = 100;
        c.fwdlBaud = 19200;
        fwsim::Simulator sim(c);
        QVERIFY(sim.start());
        Ser2net server(Ser2net::Kind(kind), sim.devicePath());
        QVERIFY(server.start());
        const Result r = runPoll(csvArgs(server.url(), 2) + QStringList{QStringLiteral("--fwdl"), QStringLiteral("100:19200")});
        if (works) {
            QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out.join(QLatin1Char('\n'))));
            QCOMPARE(values(r), (QStringList{"21.5/45.3", "21.5/45.3"}));
            bool sawUnitSpeed = false;
            bool sawDeviceSpeed = false;
            for (const fwsim::Request &q : sim.requests()) {
                sawUnitSpeed = sawUnitSpeed || q.baud == 19200;
                sawDeviceSpeed = sawDeviceSpeed || q.baud == 9600;
            }
            QVERIFY(sawUnitSpeed && sawDeviceSpeed);
        } else {
            QCOMPARE(r.exitCode, 1);
            const QString all = r.out.join(QLatin1Char('\n')) + r.err;
            QVERIFY2(all.contains(QStringLiteral("cannot switch between 9600 and 19200 baud: raw TCP runs at the server's one speed")),
                     qPrintable(all));
            QVERIFY2(all.contains(QStringLiteral("or name the port rfc2217://")),
                     qPrintable(all));
            // The device's request never went out at a speed the line is
            // not at.
            for (const fwsim::Request &q : sim.requests())
                QVERIFY(q.frame.at(0) != char(1));
        }
    }

    // A gateway with a slow link: replies come 200 ms later than on the
    // line. Without an allowance every reply misses its wait, and a reading
    // comes only when a late reply happens to meet the next attempt;
    // ?latency= gives each reply its time, and no attempt is wasted.
    void slowLinkWithLatency_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("works");
        QTest::newRow("?latency=0: every reply late") << "?latency=0" << false;
        QTest::newRow("?latency=400: every reply in time") << "?latency=400" << true;
    }
    void slowLinkWithLatency()
    {
        QFETCH(QString, query);
        QFETCH(bool, works);
        fwsim::Simulator sim(fixedReadings(215, 453));
        QVERIFY(sim.start());
        Ser2net server(Ser2net::Rfc2217, sim.devicePath());
        QVERIFY(server.start());
        SlowRelay relay(server.port(), 100);
        const QString url = QStringLiteral("rfc2217://127.0.0.1:%1%2").arg(relay.port()).arg(query);
        const Result r = runPoll(csvArgs(url, 2), 60000);
        if (works) {
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
            QCOMPARE(values(r), (QStringList{"21.5/45.3", "21.5/45.3"}));
            QVERIFY2(r.err.contains(QStringLiteral("requests 3, good replies 3, time-outs 0")), qPrintable(r.err));
        } else {
            QVERIFY2(!r.err.contains(QStringLiteral("time-outs 0")), qPrintable(r.err));
        }
    }

    // Names that name no server end rh_poll before it starts, with words
    // that say what is wrong; from the command line and the file alike.
    void badNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("words");
        QTest::newRow("unknown kind") << "telnet://127.0.0.1:4001" << "unknown kind 'telnet://'";
        QTest::newRow("no port") << "rfc2217://127.0.0.1" << "no port number in 'rfc2217://127.0.0.1'";
        QTest::newRow("port out of range") << "tcp://127.0.0.1:70000" << "bad port number '70000'";
        QTest::newRow("bad host") << "tcp://gw_1!:4001" << "bad host name 'gw_1!'";
        QTest::newRow("bad latency") << "tcp://127.0.0.1:4001?latency=soon" << "bad latency 'soon'";
    }
    void badNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, words);
        Result r = runPoll({QStringLiteral("--port"), name, QStringLiteral("--count"), QStringLiteral("1")});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(words), qPrintable(r.err));
        QTemporaryDir dir;
        QFile conf(dir.filePath(QStringLiteral("line.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[line]\nport=" + name.toUtf8() + "\n");
        conf.close();
        r = runPoll({QStringLiteral("--config"), conf.fileName(), QStringLiteral("--count"), QStringLiteral("1")});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(words), qPrintable(r.err));
    }

    // Nothing listens at the server's port: the reading fails at once, in
    // words.
    void nothingListens()
    {
        const quint16 nobody = freeLoopbackPort();
        const Result r = runPoll(csvArgs(QStringLiteral("tcp://127.0.0.1:%1").arg(nobody), 1));
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.join(QLatin1Char('\n')).contains(QStringLiteral("127.0.0.1:%1 refused the connection").arg(nobody)),
                 qPrintable(r.out.join(QLatin1Char('\n'))));
    }

    // A server whose line another client has turns a second one away: the
    // second's reading fails in words, and the first keeps its line.
    void secondClientTurnedAway_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("raw TCP") << int(Ser2net::Raw);
        QTest::newRow("RFC 2217") << int(Ser2net::Rfc2217);
    }
    void secondClientTurnedAway()
    {
        QFETCH(int, kind);
        fwsim::Simulator sim(fixedReadings(215, 453));
        QVERIFY(sim.start());
        Ser2net server(Ser2net::Kind(kind), sim.devicePath());
        QVERIFY(server.start());
        QProcess first;
        first.start(QStringLiteral(RH_POLL_PATH), {QStringLiteral("--port"), server.url(), QStringLiteral("--interval"),
                                                   QStringLiteral("0.2"), QStringLiteral("--csv")});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(sim.count(SF_MEASURE) >= 1, 10000);
        const Result r = runPoll(csvArgs(server.url(), 1));
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.join(QLatin1Char('\n')).contains(QStringLiteral("in use or refused by the server")),
                 qPrintable(r.out.join(QLatin1Char('\n'))));
        const int before = sim.count(SF_MEASURE);
        QTRY_VERIFY_WITH_TIMEOUT(sim.count(SF_MEASURE) >= before + 3, 10000);
        ::kill(static_cast<pid_t>(first.processId()), SIGINT);
        QVERIFY(first.waitForFinished(10000));
        const QStringList lines = QString::fromUtf8(first.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() > 1);
        for (const QString &line : lines.mid(1))
            QVERIFY2(line.contains(QStringLiteral(",0,\"Connected\"")), qPrintable(line));
    }

    // A server that does not answer at all fails the reading within the
    // bounded connect time, in words.
    void silentServerIsNoAnswer()
    {
        SilentListener silent;
        QVERIFY(silent.port() != 0);
        QElapsedTimer clock;
        clock.start();
        const Result r = runPoll(csvArgs(QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.port()), 1));
        const qint64 tookMs = clock.elapsed();
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.join(QLatin1Char('\n')).contains(QStringLiteral("no answer from 127.0.0.1:%1").arg(silent.port())),
                 qPrintable(r.out.join(QLatin1Char('\n')) + r.err));
        // One identification and one reading, each bounded by the 3 s
        // connect time, and a process to start.
        QVERIFY2(tookMs < 9000, qPrintable(QString::number(tookMs)));
    }

    // The connection is watched by TCP keepalive every few seconds, not
    // the system's default two hours: a half-open connection (a gateway
    // rebooted without a word) ends within about 15 s.
    void keepaliveWatchesTheConnection()
    {
        fwsim::Simulator sim(fixedReadings(215, 453));
        QVERIFY(sim.start());
        Ser2net server(Ser2net::Rfc2217, sim.devicePath());
        QVERIFY(server.start());
        QProcess p;
        p.start(QStringLiteral(RH_POLL_PATH), {QStringLiteral("--port"), server.url(), QStringLiteral("--interval"),
                                               QStringLiteral("1")});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(sim.count(SF_MEASURE) >= 1, 10000);
        // ss shows the keepalive timer of our end of the connection.
        QProcess ss;
        ss.start(QStringLiteral("ss"), {QStringLiteral("-tno"), QStringLiteral("dst"),
                                        QStringLiteral("127.0.0.1:%1").arg(server.port())});
        QVERIFY(ss.waitForFinished(10000));
        const QString shown = QString::fromUtf8(ss.readAllStandardOutput());
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(10000));
        const QRegularExpressionMatch timer =
            QRegularExpression(QStringLiteral("timer:\\(keepalive,([0-9.]+)(ms|sec)")).match(shown);
        QVERIFY2(timer.hasMatch(), qPrintable(shown));
        const double seconds = timer.captured(1).toDouble() / (timer.captured(2) == QLatin1String("ms") ? 1000 : 1);
        QVERIFY2(seconds <= 5.0, qPrintable(shown));
    }

    // The server killed and started again while rh_poll polls through it:
    // the loss is logged once, the way back once, and readings resume by
    // themselves.
    void serverRestarts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("raw TCP") << int(Ser2net::Raw);
        QTest::newRow("RFC 2217") << int(Ser2net::Rfc2217);
    }
    void serverRestarts()
    {
        QFETCH(int, kind);
        fwsim::Config second = fixedReadings(-1, 453);
        second.address = 2;
        fwsim::Simulator sim(std::vector<fwsim::Config>{fixedReadings(215, 453), second});
        QVERIFY(sim.start());
        Ser2net server(Ser2net::Kind(kind), sim.devicePath());
        QVERIFY(server.start());
        QProcess p;
        p.start(QStringLiteral(RH_POLL_PATH), {QStringLiteral("--port"), server.url(), QStringLiteral("--address"),
                                               QStringLiteral("1-2"), QStringLiteral("--interval"),
                                               QStringLiteral("0.3")});
        QVERIFY(p.waitForStarted());
        QString out;
        QString err;
        connect(&p, &QProcess::readyReadStandardOutput, this, [&] { out += QString::fromUtf8(p.readAllStandardOutput()); });
        connect(&p, &QProcess::readyReadStandardError, this, [&] { err += QString::fromUtf8(p.readAllStandardError()); });
        QTRY_VERIFY_WITH_TIMEOUT(sim.count(SF_MEASURE) >= 2, 10000);
        server.kill();
        // Two cycles of readings meet the closed server (each device's
        // reading line says so) before it is back.
        const QString lost = QStringLiteral("connection to 127.0.0.1:%1 lost").arg(server.port());
        QTRY_VERIFY_WITH_TIMEOUT(out.count(lost) >= 4, 15000);
        QVERIFY(server.start());
        sim.clearRequests();
        QTRY_VERIFY_WITH_TIMEOUT(sim.count(SF_MEASURE) >= 4, 15000);
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        err += QString::fromUtf8(p.readAllStandardError());
        const QStringList events = err.split(QLatin1Char('\n')).filter(QStringLiteral(" rh_poll: "));
        QVERIFY2(events.size() == 2, qPrintable(err));
        QVERIFY2(events.first().contains(lost), qPrintable(err));
        QVERIFY2(events.last().contains(QStringLiteral("works again after")), qPrintable(err));
    }

    // The service commands over RFC 2217: a parameters write moves the
    // device to 19200 (the service address at 9600 on the way), and find
    // sweeps the speeds through the server to where it now listens.
    void serviceOverRfc2217()
    {
        fwsim::Simulator sim(fixedReadings(215, 453));
        QVERIFY(sim.start());
        Ser2net server(Ser2net::Rfc2217, sim.devicePath());
        QVERIFY(server.start());
        Result r = runPoll({QStringLiteral("set-params"), QStringLiteral("--port"), server.url(),
                            QStringLiteral("--baud"), QStringLiteral("19200")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out.join(QLatin1Char('\n'))));
        QCOMPARE(sim.state().baud, 19200);

        r = runPoll({QStringLiteral("find"), QStringLiteral("--port"), server.url(), QStringLiteral("--line-parity"),
                     QStringLiteral("N")},
                    120000);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("19200 N: identification FWTH-01 serial 12345, measurement (13-byte reply)")),
                 qPrintable(r.out.join(QLatin1Char('\n'))));
        for (const QString &line : r.out)
            QVERIFY2(!line.startsWith(QStringLiteral("9600 ")), "the device no longer listens at 9600");
    }

    // Over raw TCP find asks at the server's speed only, and says why.
    void findOverRawTcp()
    {
        fwsim::Simulator sim(fixedReadings(215, 453));
        QVERIFY(sim.start());
        Ser2net server(Ser2net::Raw, sim.devicePath());
        QVERIFY(server.start());
        const Result r = runPoll({QStringLiteral("find"), QStringLiteral("--port"), server.url()}, 60000);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("is raw TCP: the server sets the line's speed and parity, so find "
                                               "asks only at 9600 N")),
                 qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("9600 N: identification FWTH-01 serial 12345, measurement (13-byte reply)")),
                 qPrintable(r.out.join(QLatin1Char('\n'))));
        for (const fwsim::Request &q : sim.requests())
            QCOMPARE(q.baud, 9600);
    }

    // rh_poll ports shows the servers of the COM map, each with its kind and
    // whether it takes connections; a bad name is shown with its words.
    void portsShowsServers()
    {
        fwsim::Simulator sim(fixedReadings(215, 453));
        QVERIFY(sim.start());
        Ser2net server(Ser2net::Rfc2217, sim.devicePath());
        QVERIFY(server.start());
        const quint16 nobody = freeLoopbackPort();
        QTemporaryDir home;
        QFile ini(home.filePath(QStringLiteral("fen_mon.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[ports]\nCOM2=" + server.url().toUtf8() + "\nCOM3=tcp://127.0.0.1:" + QByteArray::number(nobody)
                  + "\nCOM4=tcp://gw1\n");
        ini.close();
        QProcess p;
        p.setWorkingDirectory(home.path());
        QSignalSpy finished(&p, &QProcess::finished);
        p.start(QStringLiteral(RH_POLL_PATH), {QStringLiteral("ports")});
        QVERIFY(finished.wait(20000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(out.contains(QStringLiteral("COM2  %1  serial device server, RFC 2217 (speed set by the program), "
                                             "takes connections").arg(server.url())),
                 qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("COM3  tcp://127.0.0.1:%1  serial device server, raw TCP (speed set at "
                                             "the server), refused the connection").arg(nobody)),
                 qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("COM4  tcp://gw1  bad name: no port number in 'tcp://gw1'")), qPrintable(out));
    }

    // The monitor, as a user runs it, with COM1 mapped in fen_mon.ini to a
    // server's RFC 2217 port: it polls the device through the server.
    void monitorPollsNetworkPort()
    {
        fwsim::Simulator sim(fixedReadings(215, 453));
        QVERIFY(sim.start());
        Ser2net server(Ser2net::Rfc2217, sim.devicePath());
        QVERIFY(server.start());
        QTemporaryDir home;
        QFile ini(home.filePath(QStringLiteral("fen_mon.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[ports]\nCOM1=" + server.url().toUtf8() + "\n");
        ini.close();
        QProcess p;
        p.setWorkingDirectory(home.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.remove(QStringLiteral("FENWIRE_FILES"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(RH_MONITOR_PATH), QStringList());
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(sim.count(SF_MEASURE) >= 2, 20000);
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(15000));
        QCOMPARE(p.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TstNet)
#include "tst_net.moc"
