// The alarms shared by the monitor and rh_poll: sequences of readings and
// the alarms they raise and clear (delay, hysteresis, failed readings,
// no-data, limits changed while an alarm is active), acknowledgement, the
// settings as `--alarm` and an [alarms] section give them, and the alarm
// log's line.
#include "dn_alarmy.h"

#include <QtTest/QtTest>

namespace {

const QString kC = QStringLiteral("\u00B0C");
const QString kF = QStringLiteral("\u00B0F");

QDateTime poczatek()
{
    return QDateTime(QDate(2026, 12, 10), QTime(18, 0, 0), Qt::OffsetFromUTC, 3600);
}

QDateTime po(double A_Sekundy)
{
    return poczatek().addMSecs(qRound64(A_Sekundy * 1000.0));
}

QString liczba(const std::optional<double> &A_Wartosc)
{
    return A_Wartosc ? QString::number(*A_Wartosc) : QStringLiteral("-");
}

// "raise temperature-high 26 25": the event, its alarm, value and limit.
QString opis(const TZdarzenieAlarmu &A_Z)
{
    return QStringLiteral("%1 %2 %3 %4")
        .arg(NazwaZdarzenia(A_Z.Rodzaj), NazwaAlarmu(A_Z.Alarm), liczba(A_Z.Wartosc), liczba(A_Z.Prog));
}

QString opis(const TWynikAlarmow &A_W)
{
    QStringList zdarzenia;
    for (const TZdarzenieAlarmu &z : A_W.Zdarzenia)
        zdarzenia << opis(z);
    return zdarzenia.join(QStringLiteral("; ")) + QStringLiteral(" | ") + A_W.Aktywne.Nazwy().join(QLatin1Char(' '));
}

TUstawieniaAlarmow ustawienia(const QStringList &A_Klucze)
{
    TUstawieniaAlarmow u;
    for (const QString &k : A_Klucze) {
        const QString blad = UstawAlarm(u, k);
        if (!blad.isEmpty())
            qFatal("bad setting in a test row: %s", qPrintable(blad));
    }
    return u;
}

} // namespace

class TstAlarmy : public QObject
{
    Q_OBJECT

private slots:
    void names();
    void sequence_data();
    void sequence();
    void eventUnits();
    void sinceWhen();
    void acknowledgement();
    void setting_data();
    void setting();
    void lowMustBeBelowHigh();
    void sectionRoundTrip();
    void sectionOverSection();
    void sectionErrorLeavesSettings();
    void logLine_data();
    void logLine();
};

void TstAlarmy::names()
{
    const QStringList nazwy{QStringLiteral("temperature-high"), QStringLiteral("temperature-low"),
                            QStringLiteral("humidity-high"),    QStringLiteral("humidity-low"),
                            QStringLiteral("dew-point-high"),   QStringLiteral("dew-point-low"),
                            QStringLiteral("no-data")};
    QCOMPARE(int(nazwy.size()), kLiczbaAlarmow);
    for (int i = 0; i < kLiczbaAlarmow; ++i) {
        const auto a = static_cast<TAlarm>(i);
        QCOMPARE(NazwaAlarmu(a), nazwy[i]);
        QCOMPARE(NazwaAlarmuInflux(a), QString(nazwy[i]).replace(QLatin1Char('-'), QLatin1Char('_')));
        QCOMPARE(AlarmZNazwy(nazwy[i]), std::optional<TAlarm>(a));
    }
    QVERIFY(!AlarmZNazwy(QStringLiteral("temperature_high")));
    QVERIFY(!AlarmZNazwy(QStringLiteral("Temperature-High")));
    const QStringList klucze = nazwy.mid(0, kAlarmyProgowe)
                               + QStringList{QStringLiteral("delay"), QStringLiteral("hysteresis"),
                                             QStringLiteral("temperature-hysteresis"), QStringLiteral("humidity-hysteresis"),
                                             QStringLiteral("dew-point-hysteresis"), QStringLiteral("no-data")};
    QCOMPARE(KluczeAlarmow(), klucze);
}

// Each row: the settings, then the steps. A step is "<seconds> <what>":
//   T=25.1 H=50 D=10   a good reading (a quantity left out is none)
//   fail               a failed reading
//   tick               time passing without a reading (TAlarmy::Uplyw)
//   set NAME=VALUE     a setting changed (TAlarmy::Ustaw)
// and after "=>" what it must give: the events ("raise NAME VALUE LIMIT",
// "-" for none, "; " between), then "|" and the alarms active after it.
void TstAlarmy::sequence_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("no limits: nothing, ever") << QStringList() << QStringList{
        "0 T=99 H=100 D=99 => |", "1 fail => |", "1000 tick => |"};

    QTest::newRow("delay 0: the first reading beyond raises") << QStringList{"temperature-high=25"} << QStringList{
        "0 T=24.9 => |",
        "1 T=25 => |",
        "2 T=25.1 => raise temperature-high 25.1 25 | temperature-high",
        "3 T=26 => | temperature-high"};

    QTest::newRow("hysteresis 0.5: clears only inside by more than it") << QStringList{"temperature-high=25"} << QStringList{
        "0 T=25.5 => raise temperature-high 25.5 25 | temperature-high",
        "1 T=24.8 => | temperature-high",
        "2 T=24.5 => | temperature-high",
        "3 T=24.4 => clear temperature-high 24.4 25 |",
        "4 T=24.9 => |",
        "5 T=25.1 => raise temperature-high 25.1 25 | temperature-high"};

    QTest::newRow("hysteresis 0: clears as soon as inside") << QStringList{"temperature-high=25", "hysteresis=0"} << QStringList{
        "0 T=25.1 => raise temperature-high 25.1 25 | temperature-high",
        "1 T=25 => | temperature-high",
        "2 T=24.9 => clear temperature-high 24.9 25 |"};

    QTest::newRow("low limit mirrors the high one") << QStringList{"humidity-low=30"} << QStringList{
        "0 H=31 => |",
        "1 H=29.9 => raise humidity-low 29.9 30 | humidity-low",
        "2 H=30.5 => | humidity-low",
        "3 H=30.6 => clear humidity-low 30.6 30 |"};

    QTest::newRow("delay 10 s: beyond for 10 s raises") << QStringList{"temperature-high=25", "delay=10"} << QStringList{
        "0 T=26 => |", "5 T=27 => |", "9.9 T=26 => |",
        "10 T=26 => raise temperature-high 26 25 | temperature-high"};

    QTest::newRow("delay: a reading inside starts it afresh") << QStringList{"temperature-high=25", "delay=10"} << QStringList{
        "0 T=26 => |", "5 T=24.9 => |", "10 T=26 => |", "15 T=26 => |", "19 T=26 => |",
        "20 T=26 => raise temperature-high 26 25 | temperature-high"};

    QTest::newRow("delay: failed readings leave it running") << QStringList{"temperature-high=25", "delay=10"} << QStringList{
        "0 T=26 => |", "4 fail => |", "8 fail => |",
        "10 T=26 => raise temperature-high 26 25 | temperature-high"};

    QTest::newRow("delay: a failed reading does not raise, the next good one does")
        << QStringList{"temperature-high=25", "delay=10"} << QStringList{
        "0 T=26 => |", "12 fail => |", "13 T=25.2 => raise temperature-high 25.2 25 | temperature-high"};

    QTest::newRow("delay: a good reading without the quantity is no reading of it")
        << QStringList{"dew-point-high=10", "delay=10"} << QStringList{
        "0 T=20 H=80 D=11 => |", "5 T=20 H=0 => |",
        "10 T=20 H=80 D=11 => raise dew-point-high 11 10 | dew-point-high"};

    QTest::newRow("failed readings neither raise nor clear") << QStringList{"temperature-high=25", "humidity-low=20"} << QStringList{
        "0 T=26 H=50 => raise temperature-high 26 25 | temperature-high",
        "1 fail => | temperature-high", "2 fail => | temperature-high",
        "3 T=20 H=10 => clear temperature-high 20 25; raise humidity-low 10 20 | humidity-low",
        "4 fail => | humidity-low"};

    QTest::newRow("a device without humidity keeps its humidity alarms still")
        << QStringList{"humidity-high=80", "temperature-low=0"} << QStringList{
        "0 T=-1 => raise temperature-low -1 0 | temperature-low", "1 T=1 => clear temperature-low 1 0 |"};

    QTest::newRow("per-quantity hysteresis wins over the common one")
        << QStringList{"humidity-high=80", "temperature-high=25", "hysteresis=0.5", "humidity-hysteresis=2"} << QStringList{
        "0 T=26 H=81 => raise temperature-high 26 25; raise humidity-high 81 80 | temperature-high humidity-high",
        "1 T=24.4 H=78.5 => clear temperature-high 24.4 25 | humidity-high",
        "2 T=24 H=78 => | humidity-high",
        "3 T=24 H=77.9 => clear humidity-high 77.9 80 |"};

    QTest::newRow("dew point: its own limits and hysteresis")
        << QStringList{"dew-point-high=10", "dew-point-low=-5", "dew-point-hysteresis=1"} << QStringList{
        "0 T=20 H=60 D=12 => raise dew-point-high 12 10 | dew-point-high",
        "1 T=20 H=60 D=9.5 => | dew-point-high",
        "2 T=20 H=50 D=8.9 => clear dew-point-high 8.9 10 |",
        "3 T=0 H=30 D=-5.1 => raise dew-point-low -5.1 -5 | dew-point-low",
        "4 T=0 H=30 D=-4.1 => | dew-point-low",
        "5 T=0 H=40 D=-3.9 => clear dew-point-low -3.9 -5 |"};

    QTest::newRow("high and low of one quantity") << QStringList{"temperature-high=30", "temperature-low=10"} << QStringList{
        "0 T=31 => raise temperature-high 31 30 | temperature-high",
        "1 T=9 => clear temperature-high 9 30; raise temperature-low 9 10 | temperature-low",
        "2 T=20 => clear temperature-low 20 10 |"};

    QTest::newRow("no-data: raised after its seconds without a good reading") << QStringList{"no-data=30"} << QStringList{
        "0 T=20 => |", "10 fail => |", "29.9 fail => |",
        "30 fail => raise no-data 30 30 | no-data",
        "35 fail => | no-data",
        "40 T=20 => clear no-data 40 30 |",
        "41 fail => |"};

    QTest::newRow("no-data: time passing raises it without any reading") << QStringList{"no-data=30"} << QStringList{
        "0 T=20 => |", "29 tick => |", "31 tick => raise no-data 31 30 | no-data", "32 tick => | no-data",
        "33 T=20 => clear no-data 33 30 |"};

    QTest::newRow("no-data: counted from the start when nothing good came") << QStringList{"no-data=30"} << QStringList{
        "100 fail => |", "129 fail => |", "130 fail => raise no-data 30 30 | no-data"};

    QTest::newRow("no-data: the good reading that clears it is judged too")
        << QStringList{"no-data=5", "temperature-high=25"} << QStringList{
        "0 fail => |", "5 fail => raise no-data 5 5 | no-data",
        "6 T=26 => clear no-data 6 5; raise temperature-high 26 25 | temperature-high"};

    QTest::newRow("limit raised while active: clears at the next reading inside it")
        << QStringList{"temperature-high=25"} << QStringList{
        "0 T=26 => raise temperature-high 26 25 | temperature-high",
        "1 set temperature-high=28",
        "2 T=27.6 => | temperature-high",
        "3 T=27.4 => clear temperature-high 27.4 28 |"};

    QTest::newRow("limit lowered while active: stays raised") << QStringList{"temperature-high=25"} << QStringList{
        "0 T=26 => raise temperature-high 26 25 | temperature-high",
        "1 set temperature-high=20",
        "2 T=24 => | temperature-high",
        "3 T=19.4 => clear temperature-high 19.4 20 |"};

    QTest::newRow("limit removed while active: cleared without a limit") << QStringList{"temperature-high=25"} << QStringList{
        "0 T=26 => raise temperature-high 26 25 | temperature-high",
        "1 set temperature-high=off",
        "2 T=26 => clear temperature-high 26 - |",
        "3 T=40 => |"};

    QTest::newRow("limit removed while active: cleared at the next tick too") << QStringList{"humidity-high=80", "no-data=60"}
        << QStringList{"0 H=90 => raise humidity-high 90 80 | humidity-high", "1 set humidity-high=off",
                       "2 tick => clear humidity-high - - |"};

    QTest::newRow("no-data turned off while active") << QStringList{"no-data=10"} << QStringList{
        "0 fail => |", "10 fail => raise no-data 10 10 | no-data", "11 set no-data=off", "12 fail => clear no-data 12 - |"};

    QTest::newRow("limit changed while the delay runs: kept while still beyond")
        << QStringList{"temperature-high=25", "delay=10"} << QStringList{
        "0 T=26 => |", "5 set temperature-high=25.5", "6 T=26 => |",
        "10 T=26 => raise temperature-high 26 25.5 | temperature-high"};

    QTest::newRow("limit changed while the delay runs: inside the new one starts it afresh")
        << QStringList{"temperature-high=25", "delay=10"} << QStringList{
        "0 T=26 => |", "5 set temperature-high=27", "6 T=26 => |", "7 set temperature-high=25", "8 T=26 => |",
        "17 T=26 => |", "18 T=26 => raise temperature-high 26 25 | temperature-high"};

    QTest::newRow("a clock set back restarts the delay") << QStringList{"temperature-high=25", "delay=10"} << QStringList{
        "100 T=26 => |", "50 T=26 => |", "59 T=26 => |", "60 T=26 => raise temperature-high 26 25 | temperature-high"};

    QTest::newRow("a clock set back restarts no-data") << QStringList{"no-data=30"} << QStringList{
        "100 T=20 => |", "50 fail => |", "79 fail => |", "80 fail => raise no-data 30 30 | no-data"};
}

void TstAlarmy::sequence()
{
    QFETCH(QStringList, settings);
    QFETCH(QStringList, steps);

    TUstawieniaAlarmow u = ustawienia(settings);
    TAlarmy alarmy(u);
    for (const QString &step : steps) {
        const QStringList halves = step.split(QStringLiteral(" => "));
        const QStringList words = halves.first().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QDateTime czas = po(words.first().toDouble());
        const QString what = words.value(1);
        if (what == QLatin1String("set")) {
            QVERIFY2(UstawAlarm(u, words.value(2)).isEmpty(), qPrintable(step));
            alarmy.Ustaw(u);
            continue;
        }
        TWynikAlarmow w;
        if (what == QLatin1String("tick")) {
            w = alarmy.Uplyw(czas);
        } else {
            TOdczytAlarmow o;
            o.Czas = czas;
            o.Jednostka = kC;
            o.Udany = what != QLatin1String("fail");
            if (o.Udany) {
                for (const QString &v : words.mid(1)) {
                    const double x = v.mid(2).toDouble();
                    if (v.startsWith(QLatin1String("T=")))
                        o.Temperatura = x;
                    else if (v.startsWith(QLatin1String("H=")))
                        o.Wilgotnosc = x;
                    else if (v.startsWith(QLatin1String("D=")))
                        o.PunktRosy = x;
                }
            }
            w = alarmy.Ocen(o);
        }
        QCOMPARE(halves.size(), 2);
        QCOMPARE(opis(w).trimmed(), halves.last().trimmed());
        QCOMPARE(alarmy.Aktywne(), w.Aktywne);
    }
}

void TstAlarmy::eventUnits()
{
    TAlarmy alarmy(ustawienia({"temperature-high=77", "humidity-high=80", "dew-point-high=50", "no-data=5"}));
    TOdczytAlarmow o;
    o.Czas = po(0);
    o.Udany = true;
    o.Jednostka = kF;
    o.Temperatura = 78.0;
    o.Wilgotnosc = 81.0;
    o.PunktRosy = 71.6;
    TWynikAlarmow w = alarmy.Ocen(o);
    QCOMPARE(int(w.Zdarzenia.size()), 3);
    QCOMPARE(w.Zdarzenia[0].Jednostka, kF);
    QCOMPARE(w.Zdarzenia[1].Jednostka, QStringLiteral("%"));
    QCOMPARE(w.Zdarzenia[2].Jednostka, kF);
    for (const TZdarzenieAlarmu &z : w.Zdarzenia) {
        QCOMPARE(z.Czas, po(0));
        QVERIFY(z.Uzytkownik.isEmpty());
    }
    // A failed reading carries no unit; the alarms keep the device's.
    TOdczytAlarmow f;
    f.Czas = po(5);
    w = alarmy.Ocen(f);
    QCOMPARE(int(w.Zdarzenia.size()), 1);
    QCOMPARE(w.Zdarzenia[0].Alarm, TAlarm::BrakDanych);
    QCOMPARE(w.Zdarzenia[0].Jednostka, QStringLiteral("s"));
    TUstawieniaAlarmow u = alarmy.Ustawienia();
    QCOMPARE(UstawAlarm(u, QStringLiteral("temperature-high=off")), QString());
    alarmy.Ustaw(u);
    f.Czas = po(6);
    w = alarmy.Ocen(f);
    QCOMPARE(int(w.Zdarzenia.size()), 1);
    QCOMPARE(w.Zdarzenia[0].Alarm, TAlarm::TemperaturaWysoka);
    QCOMPARE(w.Zdarzenia[0].Rodzaj, TRodzajZdarzenia::Zgaszenie);
    QCOMPARE(w.Zdarzenia[0].Jednostka, kF);
}

void TstAlarmy::sinceWhen()
{
    TAlarmy alarmy(ustawienia({"temperature-high=25", "delay=10"}));
    TOdczytAlarmow o;
    o.Udany = true;
    o.Jednostka = kC;
    o.Temperatura = 26.0;
    for (const int s : {0, 5, 10, 15}) {
        o.Czas = po(s);
        alarmy.Ocen(o);
    }
    QCOMPARE(alarmy.Od(TAlarm::TemperaturaWysoka), po(10));
    QVERIFY(!alarmy.Od(TAlarm::TemperaturaNiska).isValid());
    o.Temperatura = 20.0;
    alarmy.Ocen(o);
    QVERIFY(!alarmy.Od(TAlarm::TemperaturaWysoka).isValid());
}

void TstAlarmy::acknowledgement()
{
    TAlarmy alarmy(ustawienia({"temperature-high=25", "humidity-high=80"}));
    const QString user = QStringLiteral("kowalski");
    QVERIFY(!alarmy.Potwierdz(TAlarm::TemperaturaWysoka, po(0), user));
    TOdczytAlarmow o;
    o.Czas = po(0);
    o.Udany = true;
    o.Jednostka = kC;
    o.Temperatura = 26.0;
    o.Wilgotnosc = 85.0;
    alarmy.Ocen(o);
    QCOMPARE(alarmy.Niepotwierdzone(), alarmy.Aktywne());

    const std::optional<TZdarzenieAlarmu> ack = alarmy.Potwierdz(TAlarm::TemperaturaWysoka, po(3), user);
    QVERIFY(ack);
    QCOMPARE(ack->Rodzaj, TRodzajZdarzenia::Potwierdzenie);
    QCOMPARE(ack->Uzytkownik, user);
    QCOMPARE(ack->Czas, po(3));
    QVERIFY(!alarmy.Potwierdz(TAlarm::TemperaturaWysoka, po(4), user)); // once
    QCOMPARE(alarmy.Niepotwierdzone().Nazwy(), QStringList{QStringLiteral("humidity-high")});
    QVERIFY(alarmy.Aktywne().Zawiera(TAlarm::TemperaturaWysoka)); // seen, still active

    // Cleared and raised again: it wants acknowledging again.
    o.Czas = po(5);
    o.Temperatura = 20.0;
    alarmy.Ocen(o);
    o.Czas = po(6);
    o.Temperatura = 26.0;
    alarmy.Ocen(o);
    QVERIFY(alarmy.Niepotwierdzone().Zawiera(TAlarm::TemperaturaWysoka));
    const std::vector<TZdarzenieAlarmu> all = alarmy.PotwierdzWszystkie(po(7), user);
    QCOMPARE(int(all.size()), 2);
    QCOMPARE(all[0].Alarm, TAlarm::TemperaturaWysoka);
    QCOMPARE(all[1].Alarm, TAlarm::WilgotnoscWysoka);
    QVERIFY(alarmy.Niepotwierdzone().Pusty());
}

// Each row changes one thing; the error must name the key it is about.
void TstAlarmy::setting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error"); // a part of it; empty: taken

    QTest::newRow("temperature-high") << "temperature-high=30" << "";
    QTest::newRow("negative low limit") << "temperature-low=-20.5" << "";
    QTest::newRow("blanks around") << " humidity-high = 80 " << "";
    QTest::newRow("humidity at 0 and 100") << "humidity-low=0" << "";
    QTest::newRow("dew point below zero") << "dew-point-low=-40" << "";
    QTest::newRow("limit off") << "dew-point-high=off" << "";
    QTest::newRow("limit empty: off") << "dew-point-high=" << "";
    QTest::newRow("delay with a fraction") << "delay=2.5" << "";
    QTest::newRow("delay 0") << "delay=0" << "";
    QTest::newRow("hysteresis 0") << "hysteresis=0" << "";
    QTest::newRow("per-quantity hysteresis") << "dew-point-hysteresis=1" << "";
    QTest::newRow("no-data") << "no-data=60" << "";
    QTest::newRow("no-data off") << "no-data=OFF" << "";

    QTest::newRow("unknown name") << "temperature-max=30" << "unknown alarm setting 'temperature-max'";
    QTest::newRow("influx spelling") << "temperature_high=30" << "'temperature_high'";
    QTest::newRow("no value") << "temperature-high" << "'temperature-high' has no value";
    QTest::newRow("not a number") << "temperature-high=warm" << "temperature-high takes a temperature";
    QTest::newRow("a unit after the number") << "temperature-high=30C" << "temperature-high";
    QTest::newRow("decimal comma") << "temperature-high=30,5" << "not '30,5'";
    QTest::newRow("NaN") << "temperature-low=nan" << "temperature-low";
    QTest::newRow("infinite") << "dew-point-high=inf" << "dew-point-high";
    QTest::newRow("humidity above 100 %") << "humidity-high=101" << "humidity-high takes a relative humidity from 0 to 100";
    QTest::newRow("humidity below 0 %") << "humidity-low=-1" << "humidity-low";
    QTest::newRow("negative delay") << "delay=-1" << "delay takes seconds, 0 or more, not '-1'";
    QTest::newRow("delay off") << "delay=off" << "delay";
    QTest::newRow("negative hysteresis") << "hysteresis=-0.1" << "hysteresis takes 0 or more";
    QTest::newRow("negative per-quantity hysteresis") << "temperature-hysteresis=-1" << "temperature-hysteresis";
    QTest::newRow("humidity hysteresis above 100") << "humidity-hysteresis=150" << "humidity-hysteresis";
    QTest::newRow("no-data 0") << "no-data=0" << "no-data takes seconds above 0, or off, not '0'";
    QTest::newRow("no-data negative") << "no-data=-5" << "no-data";
}

void TstAlarmy::setting()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    TUstawieniaAlarmow u;
    u.UstawProg(TAlarm::PunktRosyWysoki, 12.0);
    u.BrakDanych = 30.0;
    const TUstawieniaAlarmow przed = u;
    const QString blad = UstawAlarm(u, text);
    if (error.isEmpty()) {
        QVERIFY2(blad.isEmpty(), qPrintable(blad));
        const QString klucz = text.section(QLatin1Char('='), 0, 0).trimmed();
        const QString wartosc = text.section(QLatin1Char('='), 1).trimmed();
        const bool off = wartosc.isEmpty() || wartosc.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0;
        if (const std::optional<TAlarm> a = AlarmZNazwy(klucz)) {
            if (*a == TAlarm::BrakDanych)
                QCOMPARE(u.BrakDanych, off ? std::nullopt : std::optional<double>(wartosc.toDouble()));
            else
                QCOMPARE(u.Prog(*a), off ? std::nullopt : std::optional<double>(wartosc.toDouble()));
        }
        // Whatever was taken reads back from the section it writes.
        TUstawieniaAlarmow z;
        QCOMPARE(CzytajSekcjeAlarmow(ZapiszSekcjeAlarmow(u), z), QString());
        QVERIFY(z == u);
    } else {
        QVERIFY2(blad.contains(error), qPrintable(blad));
        QVERIFY(u == przed);
    }
}

void TstAlarmy::lowMustBeBelowHigh()
{
    const auto check = [](const TKluczeWartosci &A_Klucze) {
        TUstawieniaAlarmow u;
        return CzytajSekcjeAlarmow(A_Klucze, u);
    };
    QCOMPARE(check({{"temperature-low", "10"}, {"temperature-high", "30"}}), QString());
    QCOMPARE(check({{"humidity-low", "60"}, {"humidity-high", "60"}}),
             QStringLiteral("humidity-low (60) must be below humidity-high (60)"));
    QCOMPARE(check({{"dew-point-high", "-2.5"}, {"dew-point-low", "3"}}),
             QStringLiteral("dew-point-low (3) must be below dew-point-high (-2.5)"));
    // A high limit of one quantity and a low one of another do not meet.
    QCOMPARE(check({{"temperature-low", "50"}, {"humidity-high", "40"}}), QString());
    // Nor does a limit with one that was turned off.
    QCOMPARE(check({{"temperature-high", "30"}, {"temperature-low", "50"}, {"temperature-high", "off"}}), QString());
}

void TstAlarmy::sectionRoundTrip()
{
    TUstawieniaAlarmow u;
    QVERIFY(ZapiszSekcjeAlarmow(u).empty()); // the defaults write nothing
    QCOMPARE(CzytajSekcjeAlarmow({{"temperature-high", "30.25"}, {"temperature-low", "-5"}, {"humidity-high", "80"},
                                  {"humidity-low", "20"}, {"dew-point-high", "12"}, {"dew-point-low", "-10"},
                                  {"delay", "60"}, {"hysteresis", "0.2"}, {"temperature-hysteresis", "0.3"},
                                  {"humidity-hysteresis", "2"}, {"dew-point-hysteresis", "1"}, {"no-data", "300"}},
                                 u),
             QString());
    const TKluczeWartosci k = ZapiszSekcjeAlarmow(u);
    QStringList zapisane;
    for (const auto &kv : k)
        zapisane << kv.first + QLatin1Char('=') + kv.second;
    QCOMPARE(zapisane, (QStringList{"temperature-high=30.25", "temperature-low=-5", "humidity-high=80", "humidity-low=20",
                                    "dew-point-high=12", "dew-point-low=-10", "delay=60", "hysteresis=0.2",
                                    "temperature-hysteresis=0.3", "humidity-hysteresis=2", "dew-point-hysteresis=1",
                                    "no-data=300"}));
    TUstawieniaAlarmow z;
    QCOMPARE(CzytajSekcjeAlarmow(k, z), QString());
    QVERIFY(z == u);
    QCOMPARE(u.Skonfigurowane().Ile(), kLiczbaAlarmow);
    QCOMPARE(u.HisterezaDla(TWielkoscAlarmu::Wilgotnosc), 2.0);
    // A number the decimal notation cannot hold exactly writes back as itself.
    QCOMPARE(CzytajSekcjeAlarmow({{"temperature-high", "0.1"}}, z), QString());
    QCOMPARE(ZapiszSekcjeAlarmow(z).front().second, QStringLiteral("0.1"));
}

// rh_poll reads [alarms] for every device and then [device.N] over it.
void TstAlarmy::sectionOverSection()
{
    TUstawieniaAlarmow u;
    QCOMPARE(CzytajSekcjeAlarmow({{"temperature-high", "30"}, {"humidity-high", "80"}, {"no-data", "60"}}, u), QString());
    QCOMPARE(CzytajSekcjeAlarmow({{"temperature-high", "35"}, {"humidity-high", "off"}, {"no-data", ""}}, u), QString());
    QCOMPARE(u.Prog(TAlarm::TemperaturaWysoka), std::optional<double>(35.0));
    QVERIFY(!u.Prog(TAlarm::WilgotnoscWysoka));
    QVERIFY(!u.BrakDanych);
    QCOMPARE(u.Skonfigurowane().Nazwy(), QStringList{QStringLiteral("temperature-high")});
}

void TstAlarmy::sectionErrorLeavesSettings()
{
    TUstawieniaAlarmow u;
    QCOMPARE(CzytajSekcjeAlarmow({{"temperature-high", "30"}}, u), QString());
    const TUstawieniaAlarmow przed = u;
    QVERIFY(CzytajSekcjeAlarmow({{"temperature-high", "40"}, {"delay", "soon"}}, u).startsWith(QLatin1String("delay ")));
    QVERIFY(u == przed);
    QVERIFY(!CzytajSekcjeAlarmow({{"temperature-low", "50"}}, u).isEmpty());
    QVERIFY(u == przed);
}

void TstAlarmy::logLine_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("alarm");
    QTest::addColumn<std::optional<double>>("value");
    QTest::addColumn<std::optional<double>>("limit");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("line");

    const auto at = [](int h, int m, int s, int ms, int offset) {
        return QDateTime(QDate(2026, 12, 10), QTime(h, m, s, ms), Qt::OffsetFromUTC, offset);
    };
    const int raise = int(TRodzajZdarzenia::Podniesienie);
    const int clear = int(TRodzajZdarzenia::Zgaszenie);
    const int ack = int(TRodzajZdarzenia::Potwierdzenie);
    const std::optional<double> none;

    QTest::newRow("raise, Celsius")
        << at(18, 3, 4, 250, 3600) << raise << int(TAlarm::TemperaturaWysoka) << std::optional<double>(25.6)
        << std::optional<double>(25.0) << kC << QString()
        << QByteArray("2026-12-10T18:03:04.250+01:00,raise,temperature-high,25.60,25,\xC2\xB0""C,\n");
    QTest::newRow("clear of a dew point just inside, a limit with decimals")
        << at(7, 0, 0, 5, -5 * 3600 - 1800) << clear << int(TAlarm::PunktRosyNiski) << std::optional<double>(-3.8999)
        << std::optional<double>(-4.25) << kF << QString()
        << QByteArray("2026-12-10T07:00:00.005-05:30,clear,dew-point-low,-3.90,-4.25,\xC2\xB0""F,\n");
    QTest::newRow("humidity, UTC")
        << at(0, 0, 0, 0, 0) << raise << int(TAlarm::WilgotnoscWysoka) << std::optional<double>(80.1)
        << std::optional<double>(80.0) << QStringLiteral("%") << QString()
        << QByteArray("2026-12-10T00:00:00.000+00:00,raise,humidity-high,80.10,80,%,\n");
    QTest::newRow("no-data in seconds")
        << at(9, 1, 2, 999, 3600) << raise << int(TAlarm::BrakDanych) << std::optional<double>(300.0)
        << std::optional<double>(300.0) << QStringLiteral("s") << QString()
        << QByteArray("2026-12-10T09:01:02.999+01:00,raise,no-data,300.00,300,s,\n");
    QTest::newRow("cleared because its limit went")
        << at(9, 1, 3, 0, 3600) << clear << int(TAlarm::TemperaturaNiska) << none << none << kC << QString()
        << QByteArray("2026-12-10T09:01:03.000+01:00,clear,temperature-low,,,\xC2\xB0""C,\n");
    QTest::newRow("acknowledged by a user")
        << at(9, 2, 0, 10, 3600) << ack << int(TAlarm::TemperaturaWysoka) << none << none << QString()
        << QStringLiteral("kowalski")
        << QByteArray("2026-12-10T09:02:00.010+01:00,ack,temperature-high,,,,kowalski\n");
    QTest::newRow("a user name with a comma, a quote and a line break")
        << at(9, 2, 0, 10, 3600) << ack << int(TAlarm::TemperaturaWysoka) << none << none << QString()
        << QStringLiteral("Smith, \"JJ\"\nop")
        << QByteArray("2026-12-10T09:02:00.010+01:00,ack,temperature-high,,,,\"Smith, \"\"JJ\"\" op\"\n");
    QTest::newRow("a user name in UTF-8")
        << at(9, 2, 0, 10, 3600) << ack << int(TAlarm::WilgotnoscNiska) << none << none << QString()
        << QStringLiteral("\u0141ukasz")
        << QByteArray("2026-12-10T09:02:00.010+01:00,ack,humidity-low,,,,\xC5\x81ukasz\n");
}

void TstAlarmy::logLine()
{
    QFETCH(QDateTime, time);
    QFETCH(int, event);
    QFETCH(int, alarm);
    QFETCH(std::optional<double>, value);
    QFETCH(std::optional<double>, limit);
    QFETCH(QString, unit);
    QFETCH(QString, user);
    QFETCH(QByteArray, line);
    const TZdarzenieAlarmu z{time, TRodzajZdarzenia(event), TAlarm(alarm), value, limit, unit, user};
    QCOMPARE(LiniaLoguAlarmow(z), line);
    QCOMPARE(kNaglowekLoguAlarmow, QByteArray("time,event,alarm,value,limit,unit,user\n"));
    QCOMPARE(LiniaLoguAlarmow(z).count('\n'), 1);
}

QTEST_GUILESS_MAIN(TstAlarmy)
#include "tst_alarmy.moc"
