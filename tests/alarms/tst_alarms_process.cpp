// The monitor as a process, offscreen, against a simulated transmitter with
// [alarms] in its fen_mon.ini: the alarm log it writes while readings are
// not recorded, and an end by SIGTERM that leaves it whole.
#include "dn_alarmy.h"
#include "dn_odczyt.h"
#include "fenwire_sim.h"
#include "simdevice.h"
#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <csignal>

namespace {

constexpr int kStartMs = 10000;
constexpr int kEndMs = 15000;
constexpr int kReadingMs = 6000;

QByteArray portsFor(const QString &com1)
{
    QByteArray ini = "[ports]\nCOM1=" + com1.toUtf8() + "\n";
    for (int com = 2; com <= kComPortCount; ++com)
        ini += "COM" + QByteArray::number(com) + "=/nonexistent/fenwire-tty" + QByteArray::number(com) + "\n";
    return ini;
}

// The events of the log as "raise temperature-high", header left out; empty
// while a line is not whole.
QStringList eventsIn(const QByteArray &bytes)
{
    QStringList events;
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        return {QStringLiteral("torn")};
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        QByteArrayList fields;
        if (!Csv::Podziel(lines[i], fields) || fields.size() != 7)
            return {QStringLiteral("bad line")};
        events << QString::fromUtf8(fields[1] + ' ' + fields[2]);
    }
    return events;
}

} // namespace

class TstAlarmsProcess : public QObject
{
    Q_OBJECT

private slots:
    void alarmLogOfTheProgram()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        fwsim::Simulator sim(fixedReadings(215, 453));
        QVERIFY(sim.start());
        const QByteArray ini = portsFor(sim.devicePath()) + "[alarms]\ntemperature-high=20\n";
        QVERIFY(writeAll(dir.filePath(QStringLiteral("fen_mon.ini")), ini));

        QProcess p;
        p.setWorkingDirectory(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("FENWIRE_FILES"));
        // No session bus: the notification is skipped without a word.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(RH_MONITOR_PATH), QStringList());
        QVERIFY(p.waitForStarted(kStartMs));

        const QString log = dir.filePath(QStringLiteral("recordings/alarms.csv"));
        QTRY_COMPARE_WITH_TIMEOUT(eventsIn(readAll(log)), QStringList{QStringLiteral("raise temperature-high")},
                                  kStartMs + kReadingMs);
        QVERIFY(readAll(log).startsWith(kNaglowekLoguAlarmow));
        sim.setReadings(180, 453);
        QTRY_COMPARE_WITH_TIMEOUT(eventsIn(readAll(log)),
                                  (QStringList{QStringLiteral("raise temperature-high"),
                                               QStringLiteral("clear temperature-high")}),
                                  kReadingMs * 2);

        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(kEndMs));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(eventsIn(readAll(log)).size(), 2);
        // Readings were not recorded: the log is alone in the folder.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("recordings"))).entryList(QDir::Files),
                 QStringList{QStringLiteral("alarms.csv")});
        // The file keeps its sections; only the placement is added.
        QVERIFY(readAll(dir.filePath(QStringLiteral("fen_mon.ini"))).startsWith(ini));
    }
};

QTEST_MAIN(TstAlarmsProcess)
#include "tst_alarms_process.moc"
