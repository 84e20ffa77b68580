// The monitor window's derived values and alarms against a simulated
// transmitter on a pseudo-terminal (offscreen): the lower digits showing a
// derived quantity and the choice kept in fen_mon.ini, the alarm log with
// its raises, clears and acknowledgements, the sound until acknowledged,
// the "Alarm limits" dialog writing only its keys, a window without
// [alarms] as it always was, and the desktop notification on a session bus
// of the test's own.
#include "alarmy_okna.h"
#include "dane.h"
#include "fenwire_sim.h"
#include "main.h"
#include "monitor_bench.h"
#include "simdevice.h"
#include "testfiles.h"
#include "dn_zapis.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtGui/QContextMenuEvent>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>

#include <cmath>
#include <memory>

#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int kReadingMs = kBenchReadingMs;
const QColor kAlarmColour(0xFF, 0xD0, 0x00);

QString loginName()
{
    const passwd *pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

using Bench = MonitorBench;

QMenu *openMenu(TForm_Main &w)
{
    const QPoint pos = w.Chart1->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, w.Chart1->mapToGlobal(pos));
    QApplication::sendEvent(w.Chart1, &event);
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

// The lower row as a person reads it: "09.2", "-19.5", "412", "---".
QString digitsShown(const TForm_Main &w)
{
    const auto digit = [](const TCharLed *led) -> QString {
        if (led->Leds() == TLeds{TLed::_3})
            return QStringLiteral("-");
        const TChar c = led->GetChar();
        if (c <= ch9)
            return QString::number(int(c));
        return c == chH ? QStringLiteral("H") : c == chNone ? QStringLiteral(" ") : QStringLiteral("?");
    };
    QString s = w.ch_minus_w->isHidden() ? QString() : QStringLiteral("-");
    s += digit(w.led_w2) + digit(w.led_w1);
    if (w.led_wk->GetChar() == chLoPoint)
        s += QLatin1Char('.');
    return s + digit(w.led_w0);
}

// What three digits and a sign must show for a value: tenths below 100,
// whole numbers rounded up to 999, the overflow sign beyond.
QString digitsFor(double v)
{
    const QString sign = std::lround(v * 10) < 0 ? QStringLiteral("-") : QString();
    const long tenths = std::labs(std::lround(v * 10));
    if (tenths < 1000)
        return sign + QStringLiteral("%1.%2").arg(tenths / 10, 2, 10, QLatin1Char('0')).arg(tenths % 10);
    const long whole = std::labs(std::lround(v));
    if (whole < 1000)
        return sign + QStringLiteral("%1").arg(whole, 3, 10, QLatin1Char('0'));
    return sign + QStringLiteral("HHH");
}

// The alarm log's lines as fields, header left out.
QList<QByteArrayList> logRows(const QString &file)
{
    QList<QByteArrayList> rows;
    const QList<QByteArray> lines = linesOf(readAll(file));
    for (const QByteArray &line : lines.mid(1)) {
        QByteArrayList fields;
        if (Csv::Podziel(line, fields))
            rows << fields;
    }
    return rows;
}

// A notification service on the test's own bus: what Notify was given.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList summaries;
    QStringList bodies;
    QStringList apps;

public slots:
    uint Notify(const QString &app, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        apps << app;
        summaries << summary;
        bodies << body;
        return uint(summaries.size());
    }
};

} // namespace

class TstAlarmsWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void lowerDigits_data();
    void lowerDigits();
    void lowerDigitsChoiceKeptInIni();
    void withoutAlarmsAsAlways();
    void alarmLogRaiseAckClear();
    void noDataSoundsUntilAcknowledged();
    void limitsDialogWritesOnlyItsKeys();
    void badAlarmSectionIsShown();
    void unwritableAlarmLogIsShown();

private:
    QProcess m_bus;
    QString m_busAddress;
};

void TstAlarmsWindow::initTestCase()
{
    // A session bus of our own, so that the window's notifications reach a
    // service this test runs, and never the desktop of whoever runs it.
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    QVERIFY2(!daemon.isEmpty(), "dbus-daemon (package dbus) is needed");
    m_bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                         QStringLiteral("--address=unix:tmpdir=/tmp")});
    QVERIFY(m_bus.waitForStarted());
    QTRY_VERIFY(m_bus.canReadLine());
    m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
    QVERIFY(!m_busAddress.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.toUtf8());
}

void TstAlarmsWindow::cleanupTestCase()
{
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.terminate();
        m_bus.waitForFinished();
    }
}

void TstAlarmsWindow::lowerDigits_data()
{
    QTest::addColumn<int>("temperature"); // tenths, in the device's unit
    QTest::addColumn<int>("humidity");    // tenths of %
    QTest::addColumn<bool>("fahrenheit");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("label");

    QTest::newRow("dew point 21.5 C 45.3 %") << 215 << 453 << false << "dew-point" << "\u00B0C" << "Dew point";
    QTest::newRow("dew point below zero: the sign") << -50 << 300 << false << "dew-point" << "\u00B0C" << "Dew point";
    QTest::newRow("dew point of a Fahrenheit device in F") << 707 << 453 << true << "dew-point" << "\u00B0F"
                                                           << "Dew point";
    QTest::newRow("frost point below zero") << -50 << 300 << false << "frost-point" << "\u00B0C" << "Frost point";
    QTest::newRow("no frost point above 0 C: dashes") << 215 << 453 << false << "frost-point" << "\u00B0C"
                                                      << "Frost point";
    QTest::newRow("absolute humidity") << 215 << 453 << false << "absolute-humidity" << "g/m\u00B3"
                                       << "Absolute humidity";
    QTest::newRow("mixing ratio") << 215 << 453 << false << "mixing-ratio" << "g/kg" << "Mixing ratio";
    QTest::newRow("enthalpy below 100: tenths") << 215 << 453 << false << "enthalpy" << "kJ/kg" << "Enthalpy";
    QTest::newRow("enthalpy 100 and more: whole numbers") << 600 << 900 << false << "enthalpy" << "kJ/kg"
                                                          << "Enthalpy";
}

void TstAlarmsWindow::lowerDigits()
{
    QFETCH(int, temperature);
    QFETCH(int, humidity);
    QFETCH(bool, fahrenheit);
    QFETCH(QString, choice);
    QFETCH(QString, unit);
    QFETCH(QString, label);

    fwsim::Config config = fixedReadings(temperature, humidity);
    config.fahrenheit = fahrenheit;
    Bench bench("[derived]\nlower-digits=" + choice.toUtf8() + "\n", config);
    QVERIFY(bench.ready);
    TForm_Main &w = bench.open();
    QVERIFY(bench.waitForReadings(1));
    QTRY_VERIFY(!w.led_w0->isHidden());

    const TDolneCyfry co = *DolneZKlucza(choice);
    const TWielkosciPochodne p = WielkosciPochodne(temperature / 10.0, humidity / 10.0,
                                                   fahrenheit ? TSkala::Fahrenheit : TSkala::Celsjusz);
    const std::optional<double> v = p.*OpisDolnych(co).Pole;
    QCOMPARE(digitsShown(w), v ? digitsFor(*v) : QStringLiteral("---"));
    QCOMPARE(w.lab_proc->text(), unit);
    QCOMPARE(w.lab_wilg->text(), label);
    // The unit's label is as large as it fits beside the digits.
    QVERIFY(w.lab_proc->fontMetrics().horizontalAdvance(unit) <= w.lab_proc->width());
    // The temperature digits are as always, and the tooltip has every value.
    QVERIFY(w.led_w0->toolTip().contains(QStringLiteral("Dew point: ")));
    QVERIFY(w.led_w0->toolTip().contains(QStringLiteral("Enthalpy: ")));
    // The recording and the chart keep the humidity.
    QCOMPARE(w.Chart1->Series2()->data()->at(w.Chart1->Series2()->dataCount() - 1)->value, humidity / 10.0);
}

void TstAlarmsWindow::lowerDigitsChoiceKeptInIni()
{
    Bench bench("; mine\n[main]\nFlags=0\n");
    QVERIFY(bench.ready);
    {
        TForm_Main &w = bench.open();
        QVERIFY(bench.waitForReadings(1));
        QTRY_COMPARE(digitsShown(w), QStringLiteral("45.3"));
        QMenu *menu = openMenu(w);
        QVERIFY(menu);
        QAction *humidity = menu->findChild<QAction *>(QStringLiteral("actLower_humidity"));
        QVERIFY(humidity && humidity->isChecked());
        menu->findChild<QAction *>(QStringLiteral("actLower_dew-point"))->trigger();
        menu->close();
        // At once, not at the next reading.
        QCOMPARE(digitsShown(w), QStringLiteral("09.2"));
        QCOMPARE(w.lab_proc->text(), QStringLiteral("\u00B0C"));
        QCOMPARE(readAll(QStringLiteral("fen_mon.ini")), bench.ini + "[derived]\nlower-digits=dew-point\n");
        QCOMPARE(w.UstawieniaPochodnych().Dolne, TDolneCyfry::PunktRosy);
    }
    {
        TForm_Main &w = bench.open();
        QCOMPARE(w.UstawieniaPochodnych().Dolne, TDolneCyfry::PunktRosy);
        QVERIFY(bench.waitForReadings(1));
        QTRY_COMPARE(digitsShown(w), QStringLiteral("09.2"));
        QMenu *menu = openMenu(w);
        QVERIFY(menu->findChild<QAction *>(QStringLiteral("actLower_dew-point"))->isChecked());
        // Back to the humidity: the key says so, the rest stays.
        menu->findChild<QAction *>(QStringLiteral("actLower_humidity"))->trigger();
        menu->close();
        QCOMPARE(digitsShown(w), QStringLiteral("45.3"));
        QCOMPARE(w.lab_proc->text(), QStringLiteral("%"));
        QCOMPARE(w.lab_wilg->text(), QStringLiteral("Humidity"));
        QCOMPARE(readAll(QStringLiteral("fen_mon.ini")), bench.ini + "[derived]\nlower-digits=humidity\n");
    }
}

void TstAlarmsWindow::withoutAlarmsAsAlways()
{
    Bench bench("[recording]\nRecord=0\n");
    QVERIFY(bench.ready);
    TForm_Main &w = bench.open();
    QVERIFY(bench.waitForReadings(3));
    QVERIFY(w.BladUstawien().isEmpty());
    QVERIFY(!w.LogAlarmow());
    QVERIFY(w.StatusAlarm->isHidden());
    QVERIFY(!w.StatusPanel0->isHidden());
    QVERIFY(w.StatusPanel1->text().isEmpty());
    QVERIFY(w.ch_minus_w->isHidden());
    QCOMPARE(digitsShown(w), QStringLiteral("45.3"));
    QCOMPARE(w.lab_proc->text(), QStringLiteral("%"));
    QCOMPARE(w.lab_proc->geometry(), QRect(298, 77, 45, 44));
    QCOMPARE(w.led_w0->CharColor(), QColor(0x00, 0xFF, 0x00));
    QVERIFY(w.Alarmy().Aktywne().Pusty());
    QVERIFY(!w.DzwiekTrwa());
    QVERIFY(!QFileInfo::exists(bench.path(QStringLiteral("recordings"))));
    QCOMPARE(readAll(QStringLiteral("fen_mon.ini")), bench.ini);
}

void TstAlarmsWindow::alarmLogRaiseAckClear()
{
    // Readings are not recorded: the alarm log is written all the same.
    QDBusConnection service = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("notifications"));
    QVERIFY(service.isConnected());
    NotificationService notifications;
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

    Bench bench("[alarms]\ntemperature-high=20\nhysteresis=1\n");
    QVERIFY(bench.ready);
    TForm_Main &w = bench.open();
    QTRY_VERIFY_WITH_TIMEOUT(w.Alarmy().Aktywne().Zawiera(TAlarm::TemperaturaWysoka), kReadingMs * 2);
    QVERIFY(!w.StatusAlarm->isHidden());
    QVERIFY2(w.StatusAlarm->text().startsWith(QStringLiteral("temperature-high since ")),
             qPrintable(w.StatusAlarm->text()));
    QVERIFY(w.StatusPanel0->isHidden());
    // The temperature digits blink in the alarm colour; the humidity's do not.
    QTRY_COMPARE(w.led_t0->CharColor(), kAlarmColour);
    QTRY_COMPARE(w.led_t0->CharColor(), QColor(0xFF, 0x00, 0x00));
    QVERIFY(w.led_w0->CharColor() != kAlarmColour);
    // The desktop was told once.
    QTRY_COMPARE(notifications.summaries, QStringList{QStringLiteral("Alarm: temperature-high")});
    QCOMPARE(notifications.apps, QStringList{QStringLiteral("Fenwire Monitor")});
    QVERIFY2(notifications.bodies.front().contains(QStringLiteral("21.5 \u00B0C (limit 20 \u00B0C)")),
             qPrintable(notifications.bodies.front()));
    // The sound is off unless asked for.
    QVERIFY(!w.DzwiekTrwa());

    // A click on the alarm words acknowledges it.
    QTest::mouseClick(w.StatusAlarm, Qt::LeftButton);
    QVERIFY(w.Alarmy().Niepotwierdzone().Pusty());
    QVERIFY(w.StatusAlarm->toolTip().contains(QStringLiteral("(acknowledged)")));
    QMenu *menu = openMenu(w);
    QVERIFY(!menu->findChild<QAction *>(QStringLiteral("actAcknowledge"))->isEnabled());
    menu->close();

    // 19.5 is inside by less than the hysteresis; 18.9 clears it.
    bench.sim.setReadings(195, 453);
    QVERIFY(bench.waitForReadings(w.Chart1->Series1()->dataCount() + 2));
    QVERIFY(w.Alarmy().Aktywne().Zawiera(TAlarm::TemperaturaWysoka));
    bench.sim.setReadings(189, 453);
    QTRY_VERIFY_WITH_TIMEOUT(w.Alarmy().Aktywne().Pusty(), kReadingMs * 2);
    QVERIFY(w.StatusAlarm->isHidden());
    QVERIFY(!w.StatusPanel0->isHidden());
    QTRY_COMPARE(w.led_t0->CharColor(), QColor(0xFF, 0x00, 0x00));

    QVERIFY(w.LogAlarmow());
    QVERIFY(w.LogAlarmow()->CzekajNaZapis(5000));
    const QString log = bench.path(QStringLiteral("recordings/alarms.csv"));
    QCOMPARE(linesOf(readAll(log)).value(0), kNaglowekLoguAlarmow.trimmed());
    const QList<QByteArrayList> rows = logRows(log);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].mid(1), (QByteArrayList{"raise", "temperature-high", "21.50", "20", "\xC2\xB0""C", ""}));
    QCOMPARE(rows[1].mid(1), (QByteArrayList{"ack", "temperature-high", "", "", "", loginName().toUtf8()}));
    QCOMPARE(rows[2].mid(1), (QByteArrayList{"clear", "temperature-high", "18.90", "20", "\xC2\xB0""C", ""}));
    for (const QByteArrayList &row : rows)
        QVERIFY2(QDateTime::fromString(QString::fromUtf8(row[0]), Qt::ISODateWithMs).isValid(), row[0].constData());
    // Only the log: no day files, fen_mon.ini as it was.
    QCOMPARE(QDir(bench.path(QStringLiteral("recordings"))).entryList(QDir::Files),
             QStringList{QStringLiteral("alarms.csv")});
    QCOMPARE(readAll(QStringLiteral("fen_mon.ini")), bench.ini);

    // A second run appends after what is there, without a second header.
    bench.window.reset();
    bench.sim.setReadings(215, 453);
    TForm_Main &again = bench.open();
    QTRY_VERIFY_WITH_TIMEOUT(again.Alarmy().Aktywne().Zawiera(TAlarm::TemperaturaWysoka), kReadingMs * 2);
    QVERIFY(again.LogAlarmow()->CzekajNaZapis(5000));
    const QList<QByteArray> lines = linesOf(readAll(log));
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.count(kNaglowekLoguAlarmow.trimmed()), 1);
    QVERIFY(lines[4].contains(",raise,temperature-high,21.50,20,"));
    service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
}

void TstAlarmsWindow::noDataSoundsUntilAcknowledged()
{
    Bench bench("[alarms]\nno-data=2\nsound=1\n");
    QVERIFY(bench.ready);
    TForm_Main &w = bench.open();
    QVERIFY(bench.waitForReadings(1));
    bench.sim.setFault(fwsim::Fault::Silence, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(w.Alarmy().Aktywne().Zawiera(TAlarm::BrakDanych), kReadingMs * 3);
    QVERIFY(w.DzwiekTrwa());
    // It repeats.
    const int before = w.Dzwiekow();
    QTRY_VERIFY_WITH_TIMEOUT(w.Dzwiekow() >= before + 2, kReadingMs);
    QVERIFY(w.StatusAlarm->text().startsWith(QStringLiteral("no-data since ")));

    // The menu acknowledges: the sound stops, the alarm stays.
    QMenu *menu = openMenu(w);
    QAction *ack = menu->findChild<QAction *>(QStringLiteral("actAcknowledge"));
    QVERIFY(ack && ack->isEnabled());
    ack->trigger();
    menu->close();
    QVERIFY(!w.DzwiekTrwa());
    const int silenced = w.Dzwiekow();
    QTest::qWait(2500); // longer than the sound's period: it must not come back
    QCOMPARE(w.Dzwiekow(), silenced);
    QVERIFY(w.Alarmy().Aktywne().Zawiera(TAlarm::BrakDanych));

    // The next good reading ends it.
    bench.sim.setFault(fwsim::Fault::None, 0);
    QTRY_VERIFY_WITH_TIMEOUT(w.Alarmy().Aktywne().Pusty(), kReadingMs * 2);
    QVERIFY(w.LogAlarmow()->CzekajNaZapis(5000));
    const QList<QByteArrayList> rows = logRows(bench.path(QStringLiteral("recordings/alarms.csv")));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].mid(1, 2), (QByteArrayList{"raise", "no-data"}));
    QCOMPARE(rows[0].value(5), QByteArray("s"));
    QCOMPARE(rows[1].mid(1, 2), (QByteArrayList{"ack", "no-data"}));
    QCOMPARE(rows[2].mid(1, 2), (QByteArrayList{"clear", "no-data"}));
}

void TstAlarmsWindow::limitsDialogWritesOnlyItsKeys()
{
    const QByteArray before = "; the monitor's file\r\n[main]\r\nFlags=0\r\n\r\n[alarms]\r\n"
                              "temperature-high = 30\r\n; kept\r\nhumidity-low=10\r\ndelay=3\r\n\r\n"
                              "[recording]\r\nRecord=0\r\n";
    Bench bench(before);
    QVERIFY(bench.ready);
    // The [ports] section the bench writes has "\n"; the file's first line end is "\n" too.
    TForm_Main &w = bench.open();
    QCOMPARE(*w.UstawieniaAlarmow().Alarmy.Prog(TAlarm::TemperaturaWysoka), 30.0);

    QString error;
    bool refused = false;
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<TForm_Alarmy *>(QApplication::activeModalWidget());
        if (!dialog) {
            error = QStringLiteral("no dialog");
            return;
        }
        const auto field = [dialog](const char *name) {
            return dialog->findChild<QLineEdit *>(QStringLiteral("ed_") + QLatin1String(name));
        };
        QCOMPARE(field("temperature-high")->text(), QStringLiteral("30"));
        QCOMPARE(field("humidity-low")->text(), QStringLiteral("10"));
        QCOMPARE(field("pressure")->text(), QStringLiteral("1013.25"));
        // A low limit above the high one is refused, with the words shown.
        field("temperature-low")->setText(QStringLiteral("31"));
        dialog->accept();
        refused = dialog->isVisible() && !dialog->findChild<QLabel *>(QStringLiteral("lab_error"))->text().isEmpty();
        field("temperature-low")->clear();
        field("temperature-high")->setText(QStringLiteral("25"));
        field("humidity-low")->clear();
        field("dew-point-high")->setText(QStringLiteral("12.5"));
        field("delay")->setText(QStringLiteral("0"));
        field("pressure")->setText(QStringLiteral("950"));
        dialog->findChild<QCheckBox *>(QStringLiteral("cb_sound"))->setChecked(true);
        dialog->accept();
    });
    w.OtworzUstawieniaAlarmow();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(refused);

    // Changed keys in their lines, removed ones "off", a default that was in
    // the file written as the default, new keys after the section's last
    // line; the pressure in [derived]; every other byte as it was.
    QByteArray expected = portsSection(bench.sim.devicePath())
        + "; the monitor's file\r\n[main]\r\nFlags=0\r\n\r\n[alarms]\r\n"
          "temperature-high =25\r\n; kept\r\nhumidity-low=off\r\ndelay=0\r\n"
          "dew-point-high=12.5\nsound=1\n\r\n"
          "[recording]\r\nRecord=0\r\n[derived]\npressure=950\n";
    QCOMPARE(readAll(QStringLiteral("fen_mon.ini")), expected);
    QCOMPARE(w.UstawieniaPochodnych().CisnienieHpa, 950.0);
    QVERIFY(w.UstawieniaAlarmow().Dzwiek);
    QVERIFY(!w.UstawieniaAlarmow().Alarmy.Prog(TAlarm::WilgotnoscNiska));

    // Read back as written.
    TUstawieniaAlarmowOkna read;
    QVERIFY(CzytajUstawieniaAlarmowOkna(QStringLiteral("fen_mon.ini"), read).isEmpty());
    QVERIFY(read.Alarmy == w.UstawieniaAlarmow().Alarmy);
    QVERIFY(read.Dzwiek);
}

void TstAlarmsWindow::badAlarmSectionIsShown()
{
    // A typo must not switch the alarms off unseen.
    Bench bench("[alarms]\ntemperature-hihg=25\n");
    QVERIFY(bench.ready);
    TForm_Main &w = bench.open();
    QVERIFY(w.BladUstawien().contains(QStringLiteral("temperature-hihg")));
    QCOMPARE(w.StatusPanel1->text(), QStringLiteral("Alarm settings"));
    QVERIFY(w.StatusPanel1->toolTip().contains(QStringLiteral("temperature-hihg")));
    QVERIFY(bench.waitForReadings(2));
    QCOMPARE(w.StatusPanel1->text(), QStringLiteral("Alarm settings"));
    QCOMPARE(readAll(QStringLiteral("fen_mon.ini")), bench.ini);
}

void TstAlarmsWindow::unwritableAlarmLogIsShown()
{
    // The recordings folder's place is taken by a file: the log cannot be
    // written, and the window says so instead of dropping it unseen.
    Bench bench("[recording]\nFolder=blocked\n[alarms]\ntemperature-high=20\n");
    QVERIFY(bench.ready);
    QVERIFY(writeAll(QStringLiteral("blocked"), "not a folder\n"));
    TForm_Main &w = bench.open();
    QTRY_VERIFY_WITH_TIMEOUT(w.Alarmy().Aktywne().Zawiera(TAlarm::TemperaturaWysoka), kReadingMs * 2);
    QTRY_COMPARE_WITH_TIMEOUT(w.StatusPanel1->text(), QStringLiteral("Alarm log"), kReadingMs * 2);
    QVERIFY2(w.StatusPanel1->toolTip().contains(QStringLiteral("blocked")), qPrintable(w.StatusPanel1->toolTip()));
    // It goes on by itself once the folder can be made; the line waited.
    QVERIFY(QFile::remove(QStringLiteral("blocked")));
    QTRY_VERIFY_WITH_TIMEOUT(w.LogAlarmow()->Stan().Dziala && w.LogAlarmow()->Stan().Zapisane >= 1, kReadingMs * 2);
    QTRY_VERIFY_WITH_TIMEOUT(w.StatusPanel1->text().isEmpty(), kReadingMs * 2);
    const QList<QByteArrayList> rows = logRows(bench.path(QStringLiteral("blocked/alarms.csv")));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].mid(1, 2), (QByteArrayList{"raise", "temperature-high"}));
}

QTEST_MAIN(TstAlarmsWindow)
#include "tst_alarms_window.moc"
