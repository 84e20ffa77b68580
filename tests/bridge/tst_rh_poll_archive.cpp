// rh_poll's archive (--record), the way a plant runs it: day files and the
// device's labels per device folder, a folder that cannot be written, and
// the archive as the MQTT queue's store, so that a bridge stopped or killed
// while the broker is away loses nothing once it runs again.
#include "dn_zapis.h"
#include "fenwire_sim.h"
#include "mqtt_broker.h"
#include "mqtt_subscriber.h"
#include "simdevice.h"

#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

constexpr int kWaitMs = 15000;
// Readings taken while the broker is away before the bridge is stopped:
// several seconds of them, more than the small queue of the bound's case.
constexpr int kOutageReadings = 12;
constexpr int kSmallQueue = 3;

fwsim::Config at(int address, fwsim::DeviceKind kind, int temperature)
{
    fwsim::Config c = fixedReadings(temperature, 453, kind);
    c.address = address;
    return c;
}

// The bridge as a process of its own, ended by its own handle.
struct Bridge
{
    explicit Bridge(const QStringList &args) { process.start(QStringLiteral(RH_POLL_PATH), args); }
    ~Bridge()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // Standard error so far, gathered as it comes.
    QString err()
    {
        errText += QString::fromUtf8(process.readAllStandardError());
        return errText;
    }
    QProcess process;
    QString errText;
};

QStringList lineArgs(const QString &port, const QString &record)
{
    return {QStringLiteral("--port"), port, QStringLiteral("--address"), QStringLiteral("1,2"),
            QStringLiteral("--device"), QStringLiteral("2=boiler-room"), QStringLiteral("--interval"),
            QStringLiteral("0.3"), QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("--record"),
            record};
}

// Every reading in a device folder's day files, as the times they carry.
QList<qint64> archivedTimes(const QString &folder)
{
    QList<qint64> times;
    const QStringList days = QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    for (const QString &day : days) {
        QFile f(QDir(folder).filePath(day));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        while (!f.atEnd()) {
            if (const std::optional<TOdczyt> r = CzytajLinieZapisu(f.readLine()))
                times << r->Czas.toMSecsSinceEpoch();
        }
    }
    return times;
}

QList<qint64> deliveredTimes(const TSubscriber &watcher, const QString &topic)
{
    QList<qint64> times;
    for (const TMessage &m : watcher.on(topic))
        times << QDateTime::fromString(QJsonDocument::fromJson(m.payload).object().value("time").toString(),
                                       Qt::ISODateWithMs)
                     .toMSecsSinceEpoch();
    return times;
}

// The readings a bridge printed (JSON lines), by device id and time.
QHash<QString, QHash<qint64, QJsonObject>> printed(const QByteArray &out, const QString &id1)
{
    QHash<QString, QHash<qint64, QJsonObject>> byDevice;
    for (const QByteArray &line : out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty())
            continue;
        const QString id = o.value("name").isString() ? o.value("name").toString() : id1;
        byDevice[id].insert(QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch(), o);
    }
    return byDevice;
}

int count(const QString &text, const QString &what)
{
    return text.count(what);
}

} // namespace

class TstRhPollArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One folder per device with the monitor's day file and the device's
    // labels from its identification; the summary counts what was written.
    void dayFilesAndDeviceLabels()
    {
        fwsim::Simulator sim(std::vector<fwsim::Config>{at(1, fwsim::DeviceKind::FWTH01, 215),
                                                        at(2, fwsim::DeviceKind::FWT01, -205)});
        QVERIFY(sim.start());
        QTemporaryDir dir;
        Bridge bridge(lineArgs(sim.devicePath(), dir.path()) << QStringLiteral("--count") << QStringLiteral("3"));
        QVERIFY(bridge.process.waitForFinished(30000));
        QCOMPARE(bridge.process.exitCode(), 0);
        QVERIFY2(bridge.err().contains(QStringLiteral("readings written, 0 could not be archived")),
                 qPrintable(bridge.errText));
        QVERIFY2(bridge.errText.contains(QStringLiteral(": 6 readings written")), qPrintable(bridge.errText));

        const QString id1 = QFileInfo(sim.devicePath()).fileName() + QStringLiteral("_1");
        for (const QString &id : {id1, QStringLiteral("boiler-room")}) {
            const QString folder = QDir(dir.path()).filePath(id);
            const QStringList days = QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files);
            QCOMPARE(days.size(), 1);
            QFile day(QDir(folder).filePath(days.first()));
            QVERIFY(day.open(QIODevice::ReadOnly));
            const QByteArray text = day.readAll();
            QVERIFY(text.startsWith(kNaglowekZapisu));
            QVERIFY(text.endsWith('\n'));
            QCOMPARE(text.count('\n'), 4);
            QCOMPARE(archivedTimes(folder).size(), 3);
            // The file of the local day its readings were taken on.
            const QList<qint64> times = archivedTimes(folder);
            QCOMPARE(NazwaPlikuDnia(QDateTime::fromMSecsSinceEpoch(times.first()).date()), days.first());
        }
        QFile labels(QDir(dir.path()).filePath(QStringLiteral("boiler-room/device.json")));
        QVERIFY(labels.open(QIODevice::ReadOnly));
        const QJsonObject d = QJsonDocument::fromJson(labels.readAll()).object();
        QCOMPARE(d.value("port").toString(), sim.devicePath());
        QCOMPARE(d.value("address").toInt(), 2);
        QCOMPARE(d.value("name").toString(), QStringLiteral("boiler-room"));
        QCOMPARE(d.value("model").toString(), QStringLiteral("FWT-01"));
        QVERIFY(d.contains("serial"));
        QVERIFY(!d.value("firmware").toString().isEmpty());
        // Without MQTT there is no delivered mark.
        QVERIFY(!QFile::exists(QDir(dir.path()).filePath(QStringLiteral("boiler-room/mqtt-delivered"))));
    }

    // A folder that cannot be made (a file stands where it should be):
    // polling goes on, the failure is logged once, and once more when it
    // ends; the readings that waited meanwhile reach the disk then, and
    // those that never could are counted at the end.
    void unwritableFolder()
    {
        fwsim::Simulator sim(std::vector<fwsim::Config>{at(1, fwsim::DeviceKind::FWTH01, 215)});
        QVERIFY(sim.start());
        QTemporaryDir dir;
        const QString blocked = QDir(dir.path()).filePath(QStringLiteral("archive"));
        {
            QFile f(blocked);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QStringList args{QStringLiteral("--port"), sim.devicePath(), QStringLiteral("--interval"),
                         QStringLiteral("0.2"), QStringLiteral("--format"), QStringLiteral("jsonl"),
                         QStringLiteral("--record"), blocked};
        {
            // Never writable: every reading is counted as not archived.
            Bridge bridge(QStringList(args) << QStringLiteral("--count") << QStringLiteral("8"));
            QVERIFY(bridge.process.waitForFinished(30000));
            QCOMPARE(bridge.process.exitCode(), 0);
            QCOMPARE(bridge.process.readAllStandardOutput().count('\n'), 8);
            QCOMPARE(count(bridge.err(), QStringLiteral("archive: cannot write")), 1);
            QVERIFY2(bridge.errText.contains(QStringLiteral(": 0 readings written, 8 could not be archived")),
                     qPrintable(bridge.errText));
        }
        {
            // Writable again while the bridge runs: logged once, and what
            // waited is written, in order.
            Bridge bridge(args);
            QTRY_VERIFY_WITH_TIMEOUT(bridge.err().contains(QStringLiteral("archive: cannot write")), kWaitMs);
            QVERIFY(QFile::remove(blocked));
            QVERIFY(QDir().mkpath(blocked));
            QTRY_VERIFY_WITH_TIMEOUT(bridge.err().contains(QStringLiteral("archive: writing again")), kWaitMs);
            ::kill(pid_t(bridge.process.processId()), SIGTERM);
            QVERIFY(bridge.process.waitForFinished(15000));
            const int taken = int(bridge.process.readAllStandardOutput().count('\n'));
            QCOMPARE(count(bridge.err(), QStringLiteral("archive: cannot write")), 1);
            QCOMPARE(count(bridge.errText, QStringLiteral("archive: writing again")), 1);
            QVERIFY2(bridge.errText.contains(QStringLiteral(", 0 could not be archived")), qPrintable(bridge.errText));
            const QString id = QFileInfo(sim.devicePath()).fileName() + QStringLiteral("_1");
            const QList<qint64> times = archivedTimes(QDir(blocked).filePath(id));
            QCOMPARE(times.size(), taken);
            QVERIFY(std::is_sorted(times.begin(), times.end()));
        }
    }

    // A disk that fills up, made by a file size limit on the bridge (its
    // writes fail as on a full disk): polling goes on, the failure is
    // logged once, the day file holds whole lines only, and the summary
    // counts every reading as written or not archived.
    void fullDisk()
    {
        fwsim::Simulator sim(std::vector<fwsim::Config>{at(1, fwsim::DeviceKind::FWTH01, 215)});
        QVERIFY(sim.start());
        QTemporaryDir dir;
        constexpr int kReadings = 20;
        // The header and about ten lines.
        constexpr rlim_t kFileLimit = 1000;
        QProcess process;
        process.setChildProcessModifier([] {
            const rlimit limit{kFileLimit, kFileLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        process.start(QStringLiteral(RH_POLL_PATH),
                      {QStringLiteral("--port"), sim.devicePath(), QStringLiteral("--interval"), QStringLiteral("0.1"),
                       QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("--record"), dir.path(),
                       QStringLiteral("--count"), QString::number(kReadings)});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardOutput().count('\n'), kReadings);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(count(err, QStringLiteral("archive: cannot write")), 1);
        const QRegularExpression summary(QStringLiteral(": (\\d+) readings written, (\\d+) could not be archived"));
        const QRegularExpressionMatch m = summary.match(err);
        QVERIFY2(m.hasMatch(), qPrintable(err));
        const int written = m.captured(1).toInt();
        QVERIFY(m.captured(2).toInt() > 0);
        QCOMPARE(written + m.captured(2).toInt(), kReadings);
        const QString folder = QDir(dir.path()).filePath(QFileInfo(sim.devicePath()).fileName() + QStringLiteral("_1"));
        QCOMPARE(archivedTimes(folder).size(), written);
        const QStringList days = QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files);
        QCOMPARE(days.size(), 1);
        QFile day(QDir(folder).filePath(days.first()));
        QVERIFY(day.open(QIODevice::ReadOnly));
        const QByteArray text = day.readAll();
        QVERIFY(text.size() <= qint64(kFileLimit));
        QVERIFY2(text.endsWith('\n'), "no part of a line");
        QCOMPARE(text.count('\n'), written + 1);
    }

    void outageAcrossRestart_data()
    {
        QTest::addColumn<int>("stop");
        QTest::addColumn<bool>("restart");
        QTest::newRow("SIGTERM during the outage") << int(SIGTERM) << true;
        QTest::newRow("SIGKILL during the outage") << int(SIGKILL) << true;
        QTest::newRow("no restart, beyond the queue's memory") << 0 << false;
    }

    // The broker goes away; the bridge is stopped (or, with a queue of
    // three readings, only keeps running) and runs again once the broker is
    // back: every reading archived during the outage reaches the broker, in
    // order, with its own time. A reading may come twice, none may be lost.
    // One device fails some of its readings: a reading sent from the archive
    // reads as the one the bridge printed when it took it, cause and all.
    void outageAcrossRestart()
    {
        QFETCH(int, stop);
        QFETCH(bool, restart);
        TBroker broker;
        QVERIFY2(broker.start(), qPrintable(broker.output()));
        fwsim::Simulator sim(std::vector<fwsim::Config>{at(1, fwsim::DeviceKind::FWTH01, 215),
                                                        at(2, fwsim::DeviceKind::FWT01, -205)});
        QVERIFY(sim.start());
        QTemporaryDir dir;
        // The archive's folders are named as the device was known at the
        // start; on the broker the transmitter goes by its model and serial.
        const QString id1 = QFileInfo(sim.devicePath()).fileName() + QStringLiteral("_1");
        const QStringList ids{id1, QStringLiteral("boiler-room")};
        const auto topicId = [&id1](const QString &id) {
            return id == id1 ? QStringLiteral("FWTH-01_12345") : id;
        };
        QStringList args = lineArgs(sim.devicePath(), dir.path())
            << QStringLiteral("--mqtt") << QStringLiteral("127.0.0.1:%1").arg(broker.port()) << QStringLiteral("--mqtt-id")
            << QStringLiteral("line1") << QStringLiteral("--no-discovery");
        if (!restart)
            args << QStringLiteral("--queue") << QString::number(kSmallQueue);

        auto first = std::make_unique<Bridge>(args);
        QHash<QString, int> before;
        {
            TSubscriber early;
            QVERIFY(early.connect(broker.port(), {QStringLiteral("fenwire/+/state")}));
            QTRY_VERIFY_WITH_TIMEOUT(early.on(QStringLiteral("fenwire/boiler-room/state")).size() >= 2, kWaitMs);
            // The mark is written while the broker is there.
            QTRY_VERIFY_WITH_TIMEOUT(
                QFile::exists(QDir(dir.path()).filePath(QStringLiteral("boiler-room/mqtt-delivered"))), kWaitMs);
        }
        broker.stop();
        // Garbled replies once the device is identified: failed readings
        // with an exchange status as their cause.
        QVERIFY(sim.setFaultRate(2, fwsim::Fault::BadCrc, 0.8));
        for (const QString &id : ids)
            before[id] = archivedTimes(QDir(dir.path()).filePath(id)).size();
        for (const QString &id : ids)
            QTRY_VERIFY_WITH_TIMEOUT(
                archivedTimes(QDir(dir.path()).filePath(id)).size() >= before[id] + kOutageReadings, kWaitMs);
        if (restart) {
            ::kill(pid_t(first->process.processId()), stop);
            QVERIFY(first->process.waitForFinished(15000));
        }
        // What the outage left in the archive, by device; after a restart
        // the new bridge adds to it, but these must all come.
        QHash<QString, QList<qint64>> outage;
        for (const QString &id : ids)
            outage[id] = archivedTimes(QDir(dir.path()).filePath(id)).mid(before[id]);

        // The bridge that starts again identifies the device as the first did.
        QVERIFY(sim.setFaultRate(2, fwsim::Fault::BadCrc, 0.0));
        TSubscriber watcher;
        QVERIFY2(broker.start(), qPrintable(broker.output()));
        QVERIFY(watcher.connect(broker.port(), {QStringLiteral("fenwire/+/state")}));
        std::unique_ptr<Bridge> second;
        QByteArray firstOut;
        if (restart) {
            firstOut = first->process.readAllStandardOutput();
            first.reset();
            second = std::make_unique<Bridge>(args);
        }
        for (const QString &id : ids) {
            const QString topic = QStringLiteral("fenwire/%1/state").arg(topicId(id));
            const QList<qint64> wanted = outage[id];
            QVERIFY(wanted.size() >= kOutageReadings);
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    const QList<qint64> got = deliveredTimes(watcher, topic);
                    return std::all_of(wanted.begin(), wanted.end(), [&](qint64 t) { return got.contains(t); });
                }(),
                60000);
            // In order: never an older reading after a newer one, but the
            // same one again after a crash.
            const QList<qint64> got = deliveredTimes(watcher, topic);
            for (int i = 1; i < got.size(); ++i)
                QVERIFY2(got.at(i) >= got.at(i - 1) || got.mid(0, i).contains(got.at(i)),
                         qPrintable(QStringLiteral("%1: %2 after %3").arg(id).arg(got.at(i)).arg(got.at(i - 1))));
            QVERIFY(std::is_sorted(wanted.begin(), wanted.end()));
        }
        Bridge &last = restart ? *second : *first;
        if (restart)
            QVERIFY2(last.err().contains(QStringLiteral("sending from the archive")), qPrintable(last.errText));
        else
            QVERIFY2(last.err().contains(QStringLiteral("further readings wait in the archive")),
                     qPrintable(last.errText));
        ::kill(pid_t(last.process.processId()), SIGTERM);
        QVERIFY(last.process.waitForFinished(15000));
        QVERIFY2(last.err().contains(QStringLiteral("0 dropped from a full queue")), qPrintable(last.errText));
        // Stopped cleanly with the broker there: everything went, and the
        // mark says so, so the next start sends nothing again. (With the
        // small queue the archive may still be catching up: the rest waits
        // there for the next start.)
        for (const QString &id : restart ? ids : QStringList()) {
            QFile markFile(QDir(dir.path()).filePath(id + QStringLiteral("/mqtt-delivered")));
            QVERIFY(markFile.open(QIODevice::ReadOnly));
            const qint64 mark = qint64(QJsonDocument::fromJson(markFile.readAll()).object().value("ms").toDouble());
            QCOMPARE(mark, archivedTimes(QDir(dir.path()).filePath(id)).last());
        }

        // What came from the archive is what was printed live.
        if (!restart)
            firstOut = last.process.readAllStandardOutput();
        const QHash<QString, QHash<qint64, QJsonObject>> live = printed(firstOut, id1);
        int failed = 0;
        for (const QString &id : ids) {
            for (const TMessage &m : watcher.on(QStringLiteral("fenwire/%1/state").arg(topicId(id)))) {
                const QJsonObject got = QJsonDocument::fromJson(m.payload).object();
                const qint64 t = QDateTime::fromString(got.value("time").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
                if (!outage[id].contains(t))
                    continue;
                QVERIFY2(live.value(id).contains(t), qPrintable(m.payload));
                QCOMPARE(got, live.value(id).value(t));
                if (got.value("status").toInt() != 0)
                    ++failed;
            }
        }
        QVERIFY2(failed > 0, "the outage holds failed readings");
    }
};

QTEST_GUILESS_MAIN(TstRhPollArchive)
#include "tst_rh_poll_archive.moc"
