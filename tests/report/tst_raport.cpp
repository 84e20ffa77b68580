// The figures of a report against the same figures computed here another
// way: the readings made in the test, written by the monitor's own line
// writer, and the expectations worked out with QDateTime (not the report's
// hand-made time parser), two-pass variance and the MKT formula written out
// (USP <1079.2>: MKT = (ΔH/R) ÷ −ln(Σ e^(−ΔH/(R·Tᵢ)) ÷ n), T in kelvin).
#include "dn_raport.h"
#include "testfiles.h"
#include "dn_zapis.h"

#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cmath>
#include <map>

namespace {

// The header of the monitor's first recordings, before the derived
// quantities had columns: the hand-written lines below have its fields.
const QByteArray kNaglowekPierwszych = "time,temperature,humidity,unit,status,cause,port,address\n";

const QString kCelsius = QStringLiteral("\u00B0C");
const QString kFahrenheit = QStringLiteral("\u00B0F");
constexpr double kDeltaH = 10000.0; // ΔH/R in kelvin, as the report uses
constexpr qint64 kGapMs = 5000;

struct Reading
{
    QDateTime time;
    std::optional<double> t, h;
    int status = 0;
    QString unit = kCelsius;

    bool good() const { return status == 0 && t.has_value(); }
};

QDateTime at(const QDate &day, int h, int m, int s, int ms, int offsetS)
{
    return QDateTime(day, QTime(h, m, s, ms), Qt::OffsetFromUTC, offsetS);
}

// The line the monitor writes for a reading.
QByteArray line(const Reading &r)
{
    TOdczyt p;
    p.Czas = r.time;
    p.Temperatura = r.t;
    p.Wilgotnosc = r.h;
    p.Fahrenheit = r.unit == QStringLiteral("\u00B0F");
    p.Status = r.status;
    if (r.status)
        p.Przyczyna = TPrzyczyna{CS_RECORDED, {}, QStringLiteral("Device not responding, \"timeout\"")};
    p.Urzadzenie.port = QStringLiteral("/dev/ttyUSB0");
    p.Urzadzenie.address = 7;
    return LiniaZapisu(p);
}

QString timeText(const Reading &r)
{
    const QByteArray l = line(r);
    return QString::fromLatin1(l.left(l.indexOf(',')));
}

// Day files as the monitor lays them out: one per local date, in order.
struct Recording
{
    std::vector<Reading> readings;
    std::map<QDate, QByteArray> extra; // bytes appended to a day's file at its end
    std::map<std::pair<QDate, int>, QByteArray> inserted; // before reading i of that day

    void write(const QString &folder) const
    {
        std::map<QDate, QByteArray> files;
        std::map<QDate, int> index;
        for (const Reading &r : readings) {
            const QDate day = r.time.date();
            QByteArray &f = files[day];
            if (f.isEmpty())
                f = kNaglowekZapisu;
            const auto ins = inserted.find({day, index[day]++});
            if (ins != inserted.end())
                f += ins->second;
            f += line(r);
        }
        for (const auto &[day, bytes] : extra)
            files[day] += bytes;
        for (const auto &[day, bytes] : files)
            QVERIFY(writeAll(QDir(folder).filePath(NazwaPlikuDnia(day)), bytes));
    }
};

double toKelvin(double v, bool f) { return f ? (v - 32) * 5 / 9 + 273.15 : v + 273.15; }
double fromKelvin(double k, bool f) { return f ? (k - 273.15) * 9 / 5 + 32 : k - 273.15; }

struct Expected
{
    qint64 count = 0, failed = 0;
    double min = 0, max = 0, mean = 0, stdev = 0, mkt = 0, coverage = 0;
    QString minTime, maxTime;
    double hMin = 0, hMax = 0, hMean = 0;
    qint64 hCount = 0;
    QString hMinTime, hMaxTime;
    QList<QPair<QString, QString>> gaps;
    std::map<QString, double> limitSeconds;
};

// The figures worked out plainly from the readings of the period.
Expected expect(const std::vector<Reading> &all, const QDate &from, const QDate &to,
                const std::map<QString, double> &limits)
{
    Expected e;
    std::vector<const Reading *> good;
    for (const Reading &r : all) {
        if (r.time.date() < from || r.time.date() > to)
            continue;
        if (r.good())
            good.push_back(&r);
        else
            ++e.failed;
    }
    e.count = qint64(good.size());
    if (good.empty())
        return e;
    const bool f = good.front()->unit == kFahrenheit;
    const Reading *mn = good.front(), *mx = good.front();
    long double sum = 0, arrhenius = 0;
    for (const Reading *r : good) {
        mn = *r->t < *mn->t ? r : mn;
        mx = *r->t > *mx->t ? r : mx;
        sum += *r->t;
        arrhenius += std::exp(-kDeltaH / toKelvin(*r->t, f));
    }
    e.min = *mn->t;
    e.max = *mx->t;
    e.minTime = timeText(*mn);
    e.maxTime = timeText(*mx);
    e.mean = double(sum / good.size());
    long double squares = 0;
    for (const Reading *r : good)
        squares += (*r->t - e.mean) * (*r->t - e.mean);
    e.stdev = good.size() > 1 ? std::sqrt(double(squares / (good.size() - 1))) : NAN;
    e.mkt = fromKelvin(kDeltaH / -std::log(double(arrhenius / good.size())), f);

    const Reading *hmn = nullptr, *hmx = nullptr;
    long double hsum = 0;
    for (const Reading *r : good) {
        if (!r->h)
            continue;
        ++e.hCount;
        hsum += *r->h;
        hmn = !hmn || *r->h < *hmn->h ? r : hmn;
        hmx = !hmx || *r->h > *hmx->h ? r : hmx;
    }
    if (e.hCount) {
        e.hMin = *hmn->h;
        e.hMax = *hmx->h;
        e.hMean = double(hsum / e.hCount);
        e.hMinTime = timeText(*hmn);
        e.hMaxTime = timeText(*hmx);
    }

    qint64 first = good.front()->time.toMSecsSinceEpoch(), last = first;
    for (const Reading *r : good) {
        first = std::min(first, r->time.toMSecsSinceEpoch());
        last = std::max(last, r->time.toMSecsSinceEpoch());
    }
    const double span = double(last - first) / 1000;
    e.coverage = span > 0 ? std::min(100.0, 100.0 * double(good.size()) / span) : 100.0;

    for (const auto &[name, limit] : limits)
        e.limitSeconds[name] = 0;
    for (size_t i = 1; i < good.size(); ++i) {
        const Reading &a = *good[i - 1], &b = *good[i];
        const qint64 ms = a.time.msecsTo(b.time);
        if (ms > kGapMs)
            e.gaps.append({timeText(a), timeText(b)});
        const double counted = double(std::clamp<qint64>(ms, 0, kGapMs)) / 1000;
        for (const auto &[name, limit] : limits) {
            const std::optional<double> v = name.startsWith(QLatin1String("temperature")) ? a.t : a.h;
            if (v && (name.endsWith(QLatin1String("high")) ? *v > limit : *v < limit))
                e.limitSeconds[name] += counted;
        }
    }
    return e;
}

// A day of readings about once a second (the monitor's cycle wanders by a
// few ms), every 17th failed, one pause of 20 s.
void addDay(std::vector<Reading> &out, const QDate &day, int startHour, int count, int offsetS, const QString &unit,
            bool humidity, double base)
{
    qint64 ms = 0;
    for (int i = 0; i < count; ++i) {
        ms += 1000 + (i % 3) * 7;
        if (i == count / 3)
            ms += 20000;
        Reading r;
        r.time = at(day, startHour, 0, 0, 0, offsetS).addMSecs(ms);
        r.unit = unit;
        if (i % 17 == 5) {
            r.status = 300;
        } else {
            r.t = std::round((base + 3 * std::sin(i / 40.0) + (i % 7) * 0.1) * 10) / 10;
            if (humidity)
                r.h = std::round((45 + 12 * std::cos(i / 55.0)) * 10) / 10;
        }
        out.push_back(r);
    }
}

double number(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toDouble(NAN);
}

bool near(double a, double b, double tolerance = 1e-9)
{
    return std::abs(a - b) <= tolerance * std::max(1.0, std::abs(b));
}

TRaport report(const QString &folder, const QDate &from = {}, const QDate &to = {},
               const std::vector<TLimit> &limits = {})
{
    TOpcjeRaportu o;
    o.Folder = folder;
    o.Od = from;
    o.Do = to;
    o.Limity = limits;
    TRaport r;
    QString error;
    [&] { QVERIFY2(LiczRaport(o, r, error), qPrintable(error)); }();
    return r;
}

enum class Scenario { TwoDays, OffsetChange, Fahrenheit, TemperatureOnly, FromTo };

} // namespace

Q_DECLARE_METATYPE(Scenario)

class TstRaport : public QObject
{
    Q_OBJECT

private slots:
    void figures_data();
    void figures();
    void timeParsing_data();
    void timeParsing();
    void blocksOfAnySizeReadAlike();
    void columnsByNameDerivedAndUnknown();
    void stdevKeepsItsDigits();
    void unitChangedMidPeriodIsConverted();
    void clockSetBackMakesNoNegativeTime();
    void alarmEventsAndDeviceFile();
    void hostileFiles_data();
    void hostileFiles();
    void limitsParsedAndFromIni_data();
    void limitsParsedAndFromIni();
    void envelopeHoldsEveryExtreme();
};

void TstRaport::figures_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::newRow("two days: failed readings, a torn line, a gap, a torn last line") << Scenario::TwoDays;
    QTest::newRow("UTC offset +01:00 to +02:00 within a day and between days") << Scenario::OffsetChange;
    QTest::newRow("Fahrenheit: MKT in kelvin, reported in F") << Scenario::Fahrenheit;
    QTest::newRow("temperature-only device: humidity null") << Scenario::TemperatureOnly;
    QTest::newRow("--from/--to choose the middle day of three") << Scenario::FromTo;
}

void TstRaport::figures()
{
    QFETCH(Scenario, scenario);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Recording rec;
    const QDate d10(2026, 12, 10), d11(2026, 12, 11), d12(2026, 12, 12);
    QDate from = d10, to = d11, askFrom, askTo;
    qint64 skipped = 0;
    std::map<QString, double> limits = {{QStringLiteral("temperature-high"), 23.0},
                                        {QStringLiteral("humidity-low"), 40.0}};
    switch (scenario) {
    case Scenario::TwoDays:
        addDay(rec.readings, d10, 10, 400, 3600, kCelsius, true, 21);
        addDay(rec.readings, d11, 9, 300, 3600, kCelsius, true, 20);
        // A line cut by a power cut, then the next reading on a fresh line.
        rec.inserted[{d10, 200}] = line(rec.readings[200]).left(25) + '\n';
        rec.extra[d11] = line(rec.readings.back()).replace(":", ";").left(30); // no final newline
        skipped = 2;
        break;
    case Scenario::OffsetChange: {
        // The night the clocks go forward: 01:59:59+01:00 is one second
        // before 03:00:00+02:00, no gap; a day file at each offset around it.
        const QDate before(2026, 3, 28), change(2026, 3, 29), after(2026, 3, 30);
        addDay(rec.readings, before, 22, 200, 3600, kCelsius, true, 19);
        for (int i = 0; i < 90; ++i) {
            Reading r;
            r.time = at(change, 1, 59, 0, 250, 3600).addMSecs(qint64(i) * 1000);
            // From 02:00+01:00 on, the clock reads 03:00+02:00.
            if (r.time.time() >= QTime(2, 0))
                r.time = r.time.toOffsetFromUtc(7200);
            r.t = 18 + (i % 10) * 0.3;
            r.h = 50 - (i % 9);
            rec.readings.push_back(r);
        }
        QCOMPARE(timeText(rec.readings.back()), QStringLiteral("2026-03-29T03:00:29.250+02:00"));
        addDay(rec.readings, after, 0, 200, 7200, kCelsius, true, 24);
        from = before;
        to = after;
        limits = {{QStringLiteral("temperature-high"), 22.0}};
        break;
    }
    case Scenario::Fahrenheit:
        addDay(rec.readings, d10, 0, 500, -5 * 3600, kFahrenheit, true, 72);
        limits = {{QStringLiteral("temperature-low"), 71.0}};
        to = d10;
        break;
    case Scenario::TemperatureOnly:
        addDay(rec.readings, d10, 6, 300, 3600, kCelsius, false, 5);
        addDay(rec.readings, d11, 6, 300, 3600, kCelsius, false, 6);
        limits = {{QStringLiteral("temperature-low"), 4.0}, {QStringLiteral("humidity-high"), 60.0}};
        break;
    case Scenario::FromTo:
        addDay(rec.readings, d10, 8, 200, 3600, kCelsius, true, 18);
        addDay(rec.readings, d11, 8, 250, 3600, kCelsius, true, 22);
        addDay(rec.readings, d12, 8, 200, 3600, kCelsius, true, 26);
        from = to = askFrom = askTo = d11;
        break;
    }
    rec.write(dir.path());
    if (QTest::currentTestFailed())
        return;

    std::vector<TLimit> asked;
    for (const auto &[name, value] : limits)
        asked.push_back({name, value});
    const TRaport r = report(dir.path(), askFrom, askTo, asked);
    const Expected e = expect(rec.readings, from, to, limits);
    const QJsonObject j = RaportJson(r);

    QCOMPARE(j.value(QLatin1String("from")).toString(), from.toString(Qt::ISODate));
    QCOMPARE(j.value(QLatin1String("to")).toString(), to.toString(Qt::ISODate));
    QCOMPARE(qint64(number(j, "good_readings")), e.count);
    QCOMPARE(qint64(number(j, "failed_readings")), e.failed);
    QCOMPARE(qint64(number(j, "skipped_lines")), skipped);
    QVERIFY2(near(number(j, "coverage"), e.coverage), qPrintable(QString::number(number(j, "coverage"))));

    const QJsonObject t = j.value(QLatin1String("temperature")).toObject();
    QCOMPARE(qint64(number(t, "count")), e.count);
    QCOMPARE(number(t, "min"), e.min);
    QCOMPARE(t.value(QLatin1String("min_time")).toString(), e.minTime);
    QCOMPARE(number(t, "max"), e.max);
    QCOMPARE(t.value(QLatin1String("max_time")).toString(), e.maxTime);
    QVERIFY2(near(number(t, "mean"), e.mean), qPrintable(QStringLiteral("%1 vs %2").arg(number(t, "mean")).arg(e.mean)));
    QVERIFY2(near(number(t, "stdev"), e.stdev), qPrintable(QStringLiteral("%1 vs %2").arg(number(t, "stdev")).arg(e.stdev)));
    QVERIFY2(near(number(t, "mkt"), e.mkt), qPrintable(QStringLiteral("%1 vs %2").arg(number(t, "mkt")).arg(e.mkt)));
    QCOMPARE(t.value(QLatin1String("unit")).toString(), scenario == Scenario::Fahrenheit ? kFahrenheit : kCelsius);

    if (scenario == Scenario::TemperatureOnly) {
        QVERIFY(j.value(QLatin1String("humidity")).isNull());
    } else {
        const QJsonObject h = j.value(QLatin1String("humidity")).toObject();
        QCOMPARE(qint64(number(h, "count")), e.hCount);
        QCOMPARE(number(h, "min"), e.hMin);
        QCOMPARE(h.value(QLatin1String("min_time")).toString(), e.hMinTime);
        QCOMPARE(number(h, "max"), e.hMax);
        QCOMPARE(h.value(QLatin1String("max_time")).toString(), e.hMaxTime);
        QVERIFY(near(number(h, "mean"), e.hMean));
    }

    const QJsonArray gaps = j.value(QLatin1String("gaps")).toArray();
    QCOMPARE(gaps.size(), e.gaps.size());
    for (qsizetype i = 0; i < gaps.size(); ++i) {
        QCOMPARE(gaps[i].toObject().value(QLatin1String("start")).toString(), e.gaps[i].first);
        QCOMPARE(gaps[i].toObject().value(QLatin1String("end")).toString(), e.gaps[i].second);
    }
    const QJsonObject l = j.value(QLatin1String("limits")).toObject();
    QCOMPARE(l.size(), qsizetype(limits.size()));
    for (const auto &[name, value] : limits) {
        const QJsonObject one = l.value(name).toObject();
        QCOMPARE(number(one, "limit"), value);
        if (scenario == Scenario::TemperatureOnly && name.startsWith(QLatin1String("humidity"))) {
            QVERIFY(one.value(QLatin1String("seconds")).isNull());
            continue;
        }
        QVERIFY2(near(number(one, "seconds"), e.limitSeconds.at(name), 1e-9),
                 qPrintable(QStringLiteral("%1: %2 vs %3").arg(name).arg(number(one, "seconds")).arg(e.limitSeconds.at(name))));
    }
    // The figures show something: the cases are not vacuous.
    QVERIFY(e.count > 100);
    if (scenario != Scenario::FromTo && scenario != Scenario::OffsetChange)
        QVERIFY(!e.gaps.isEmpty());
    if (scenario == Scenario::OffsetChange) {
        QVERIFY(e.maxTime.endsWith(QLatin1String("+02:00")) || e.minTime.endsWith(QLatin1String("+02:00")));
        for (const auto &g : e.gaps)
            QVERIFY2(!g.first.startsWith(QLatin1String("2026-03-29T01:59")), "the clock change is not a gap");
    }
}

void TstRaport::timeParsing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("back"); // as the report prints it
    QTest::newRow("as recorded") << QByteArray("2026-12-10T18:03:04.250+01:00") << true
                                 << QStringLiteral("2026-12-10T18:03:04.250+01:00");
    QTest::newRow("west of UTC") << QByteArray("2026-12-10T18:03:04.001-05:30") << true
                                 << QStringLiteral("2026-12-10T18:03:04.001-05:30");
    QTest::newRow("Z") << QByteArray("2026-12-10T18:03:04.250Z") << true << QStringLiteral("2026-12-10T18:03:04.250+00:00");
    QTest::newRow("no fraction") << QByteArray("2026-12-10T18:03:04+01:00") << true
                                 << QStringLiteral("2026-12-10T18:03:04.000+01:00");
    QTest::newRow("microseconds cut to ms") << QByteArray("2026-12-10T18:03:04.123499+01:00") << true
                                            << QStringLiteral("2026-12-10T18:03:04.123+01:00");
    QTest::newRow("leap day") << QByteArray("2028-02-29T00:00:00.000+00:00") << true
                              << QStringLiteral("2028-02-29T00:00:00.000+00:00");
    QTest::newRow("before 1970") << QByteArray("1969-12-31T23:59:59.999+00:00") << true
                                 << QStringLiteral("1969-12-31T23:59:59.999+00:00");
    QTest::newRow("29 Feb of a common year") << QByteArray("2026-02-29T00:00:00.000+00:00") << false << QString();
    QTest::newRow("month 13") << QByteArray("2026-13-10T18:03:04.250+01:00") << false << QString();
    QTest::newRow("no offset") << QByteArray("2026-12-10T18:03:04.250") << false << QString();
    QTest::newRow("offset without colon") << QByteArray("2026-12-10T18:03:04.250+0100") << false << QString();
    QTest::newRow("trailing text") << QByteArray("2026-12-10T18:03:04.250+01:00x") << false << QString();
    QTest::newRow("hour 24") << QByteArray("2026-12-10T24:00:00.000+01:00") << false << QString();
    QTest::newRow("empty") << QByteArray() << false << QString();
}

void TstRaport::timeParsing()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(QString, back);
    TCzasRaportu t;
    QCOMPARE(CzytajCzas(text.constData(), text.size(), t), valid);
    if (!valid)
        return;
    QCOMPARE(TekstCzasu(t), back);
    // The instant agrees with Qt's reading of the same text.
    const QDateTime qt = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
    QVERIFY(qt.isValid());
    QCOMPARE(t.Ms, qt.toMSecsSinceEpoch());
}

// The parser keeps a line that a read splits across two blocks: any block
// size gives the figures of the whole file.
void TstRaport::blocksOfAnySizeReadAlike()
{
    std::vector<Reading> readings;
    addDay(readings, QDate(2026, 12, 10), 0, 120, 3600, kCelsius, true, 21);
    QByteArray bytes = kNaglowekZapisu;
    for (const Reading &r : readings)
        bytes += line(r);
    bytes += "2026-12-10T23:00:00.000+01:00,1\n" + QByteArray(70000, 'x') + "\n" + line(readings.front()) + "torn";
    auto run = [&](qsizetype block) {
        TLicznikRaportu l(QDate(2026, 12, 10), QDate(2026, 12, 10), {});
        l.NowyPlik();
        for (qsizetype i = 0; i < bytes.size(); i += block)
            l.Dane(bytes.constData() + i, std::min(block, bytes.size() - i));
        l.KoniecPliku();
        l.Zakoncz();
        return RaportJson(l.Raport());
    };
    const QJsonObject whole = run(bytes.size());
    QCOMPARE(qint64(number(whole, "skipped_lines")), 3); // short, too long, torn
    QCOMPARE(qint64(number(whole, "good_readings")), qint64(std::count_if(readings.begin(), readings.end(), [](const Reading &r) { return r.good(); })) + 1);
    for (qsizetype block : {1, 2, 3, 7, 64, 4096, 65537})
        QCOMPARE(run(block), whole);
}

// Columns after today's are found by name in each file's header, in any
// order; unknown ones are ignored; derived quantities are reported.
void TstRaport::columnsByNameDerivedAndUnknown()
{
    QTemporaryDir dir;
    const QByteArray day10 = "time,temperature,humidity,unit,status,cause,port,address,dew_point,colour,enthalpy\n"
                             "2026-12-10T10:00:00.000+01:00,20.0,50.0,\xC2\xB0""C,0,,/dev/ttyUSB1,3,9.3,red,38.6\n"
                             "2026-12-10T10:00:01.000+01:00,21.0,52.0,\xC2\xB0""C,0,,/dev/ttyUSB1,3,10.9,\"a, b\",41.1\n"
                             "2026-12-10T10:00:02.000+01:00,,,,300,\"No reply, again\",/dev/ttyUSB1,3,,,\n";
    // The same columns in another order, without the derived ones.
    const QByteArray day11 = "status,unit,time,address,port,temperature,humidity,cause\n"
                             "0,\xC2\xB0""C,2026-12-11T10:00:00.000+01:00,3,/dev/ttyUSB1,19.0,48.0,\n";
    QVERIFY(writeAll(dir.filePath(QStringLiteral("2026-12-10.csv")), day10));
    QVERIFY(writeAll(dir.filePath(QStringLiteral("2026-12-11.csv")), day11));
    const TRaport r = report(dir.path(), {}, {}, {{QStringLiteral("dew-point-high"), 10.0}});
    const QJsonObject j = RaportJson(r);
    QCOMPARE(number(j, "good_readings"), 3.0);
    QCOMPARE(number(j, "failed_readings"), 1.0);
    QCOMPARE(number(j, "skipped_lines"), 0.0);
    const QJsonObject t = j.value(QLatin1String("temperature")).toObject();
    QCOMPARE(number(t, "min"), 19.0);
    QCOMPARE(t.value(QLatin1String("min_time")).toString(), QStringLiteral("2026-12-11T10:00:00.000+01:00"));
    const QJsonObject dew = j.value(QLatin1String("dew_point")).toObject();
    QCOMPARE(number(dew, "count"), 2.0);
    QCOMPARE(number(dew, "max"), 10.9);
    QCOMPARE(number(j.value(QLatin1String("enthalpy")).toObject(), "mean"), (38.6 + 41.1) / 2);
    QVERIFY(!j.contains(QLatin1String("colour")));
    QVERIFY(!j.contains(QLatin1String("frost_point")));
    // Dew point 10.9 > 10 from 10:00:01 to the next good reading a day
    // later: counted 5 s at most.
    QCOMPARE(number(j.value(QLatin1String("limits")).toObject().value(QLatin1String("dew-point-high")).toObject(), "seconds"), 5.0);
    QCOMPARE(r.Urzadzenie.Port, QStringLiteral("/dev/ttyUSB1"));
    QCOMPARE(r.Urzadzenie.Adres, 3);
}

// Welford's method: a large offset does not swamp a small spread, where
// the sum of squares would cancel to nonsense.
void TstRaport::stdevKeepsItsDigits()
{
    QTemporaryDir dir;
    QByteArray bytes = kNaglowekPierwszych;
    // 1e7 + {0.1, 0.2, 0.3} repeated: the sample deviation of 0.1, 0.2, 0.3
    // repeated n times is 0.1 × sqrt(2n / (3n − 1)).
    constexpr int kRepeats = 3000;
    for (int i = 0; i < 3 * kRepeats; ++i) {
        bytes += QStringLiteral("2026-12-10T10:%1:%2.000+01:00,%3,,\u00B0C,0,,/dev/ttyUSB0,1\n")
                     .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                     .arg(i % 60, 2, 10, QLatin1Char('0'))
                     .arg(QStringLiteral("10000000.%1").arg(1 + i % 3))
                     .toUtf8();
    }
    QVERIFY(writeAll(dir.filePath(QStringLiteral("2026-12-10.csv")), bytes));
    const TRaport r = report(dir.path());
    const double n = 3 * kRepeats;
    const double expected = 0.1 * std::sqrt(2 * n / 3 / (n - 1));
    QVERIFY2(std::abs(r.Wielkosci[kTemperatura].Odchylenie() - expected) < 1e-6,
             qPrintable(QString::number(r.Wielkosci[kTemperatura].Odchylenie(), 'g', 12)));
}

// A device switched from °C to °F during the period: the report stays in
// the first good reading's unit.
void TstRaport::unitChangedMidPeriodIsConverted()
{
    QTemporaryDir dir;
    const QByteArray bytes = kNaglowekPierwszych
        + "2026-12-10T10:00:00.000+01:00,20.0,50.0,\xC2\xB0""C,0,,/dev/ttyUSB0,1\n"
          "2026-12-10T10:00:01.000+01:00,77.0,50.0,\xC2\xB0""F,0,,/dev/ttyUSB0,1\n";
    QVERIFY(writeAll(dir.filePath(QStringLiteral("2026-12-10.csv")), bytes));
    const TRaport r = report(dir.path());
    QCOMPARE(r.Jednostka, kCelsius);
    QVERIFY(near(r.Wielkosci[kTemperatura].Max, 25.0));
    QVERIFY(near(r.Wielkosci[kTemperatura].Srednia, 22.5));
}

// The clock set back 10 s after 10:00:09: the next readings come "before"
// the last one. No gap, no negative time beyond a limit, and the span of
// coverage runs from the earliest to the latest reading.
void TstRaport::clockSetBackMakesNoNegativeTime()
{
    QTemporaryDir dir;
    QByteArray bytes = kNaglowekPierwszych;
    for (int i = 0; i < 10; ++i)
        bytes += QStringLiteral("2026-12-10T10:00:%1.000+01:00,30.0,50.0,\u00B0C,0,,/dev/ttyUSB0,1\n").arg(i, 2, 10, QLatin1Char('0')).toUtf8();
    for (int i = 0; i < 5; ++i)
        bytes += QStringLiteral("2026-12-10T09:59:%1.000+01:00,20.0,50.0,\u00B0C,0,,/dev/ttyUSB0,1\n").arg(59 + i - 4 - 5, 2, 10, QLatin1Char('0')).toUtf8();
    QVERIFY(writeAll(dir.filePath(QStringLiteral("2026-12-10.csv")), bytes));
    const TRaport r = report(dir.path(), {}, {}, {{QStringLiteral("temperature-high"), 25.0}});
    QCOMPARE(r.Udane, qint64(15));
    QVERIFY(r.Luki.empty());
    // Nine seconds between the ten warm readings; the step back counts none.
    QCOMPARE(r.Limity.at(0).Sekundy, 9.0);
    QCOMPARE(TekstCzasu(r.PierwszyUdany), QStringLiteral("2026-12-10T09:59:50.000+01:00"));
    QCOMPARE(TekstCzasu(r.OstatniUdany), QStringLiteral("2026-12-10T10:00:09.000+01:00"));
    QCOMPARE(r.Pokrycie(), std::min(100.0, 100.0 * 15 / 19));
}

void TstRaport::alarmEventsAndDeviceFile()
{
    QTemporaryDir dir;
    std::vector<Reading> readings;
    addDay(readings, QDate(2026, 12, 10), 10, 30, 3600, kCelsius, true, 21);
    addDay(readings, QDate(2026, 12, 11), 10, 30, 3600, kCelsius, true, 21);
    Recording rec;
    rec.readings = readings;
    rec.write(dir.path());
    QVERIFY(writeAll(dir.filePath(QStringLiteral("device.json")),
                     R"({"port":"/dev/ttyUSB3","address":12,"name":"Store 2","model":"FWTH01","serial":"A1234","firmware":"2.07"})"));
    QVERIFY(writeAll(dir.filePath(QStringLiteral("alarms.csv")),
                     "time,event,alarm,value,limit,unit,user\n"
                     "2026-12-09T23:59:59.000+01:00,raised,temperature-high,25.1,25,\xC2\xB0""C,\n"
                     "2026-12-10T11:00:00.000+01:00,raised,temperature-high,25.1,25,\xC2\xB0""C,\n"
                     "2026-12-10T11:05:00.000+01:00,acknowledged,temperature-high,,,,\"Smith, J.\"\n"
                     "2026-12-11T00:00:00.000+01:00,cleared,temperature-high,24.0,25,\xC2\xB0""C,\n"
                     "2026-12-11T01:00:00.000+01:00,torn"));
    TRaport r = report(dir.path(), QDate(2026, 12, 10), QDate(2026, 12, 10));
    QJsonObject j = RaportJson(r);
    const QJsonArray alarms = j.value(QLatin1String("alarms")).toArray();
    QCOMPARE(alarms.size(), 2);
    QCOMPARE(alarms[1].toObject().value(QLatin1String("event")).toString(), QStringLiteral("acknowledged"));
    QCOMPARE(alarms[1].toObject().value(QLatin1String("user")).toString(), QStringLiteral("Smith, J."));
    const QJsonObject device = j.value(QLatin1String("device")).toObject();
    QCOMPARE(device.value(QLatin1String("model")).toString(), QStringLiteral("FWTH01"));
    QCOMPARE(device.value(QLatin1String("serial")).toString(), QStringLiteral("A1234"));
    QCOMPARE(device.value(QLatin1String("port")).toString(), QStringLiteral("/dev/ttyUSB3"));
    QCOMPARE(device.value(QLatin1String("address")).toInt(), 12);
    // The lines came through another port than device.json names: said.
    QCOMPARE(r.Urzadzenie.InneZrodla, QStringList{QStringLiteral("/dev/ttyUSB0 address 7")});
    r = report(dir.path());
    QCOMPARE(r.Alarmy.size(), size_t(3));
}

void TstRaport::hostileFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("good");
    QTest::addColumn<qint64>("skipped");
    const QByteArray good = "2026-12-10T10:00:00.000+01:00,20.0,50.0,\xC2\xB0""C,0,,/dev/ttyUSB0,1\n";
    QByteArray random(1 << 16, '\0');
    QRandomGenerator gen(18); // fixed: the same bytes every run
    for (char &c : random)
        c = char(gen.bounded(256));
    QTest::newRow("random bytes") << random << qint64(0) << qint64(random.count('\n') + 1);
    QTest::newRow("random bytes after a header") << kNaglowekPierwszych + random << qint64(0) << qint64(random.count('\n') + 1);
    QTest::newRow("a 5 MB line without newline") << kNaglowekPierwszych + good + QByteArray(5 << 20, '7') << qint64(1) << qint64(1);
    QTest::newRow("a 5 MB line, then a good one")
        << kNaglowekPierwszych + QByteArray(5 << 20, ',') + '\n' + good << qint64(1) << qint64(1);
    QTest::newRow("header only") << kNaglowekPierwszych << qint64(0) << qint64(0);
    QTest::newRow("header without its newline") << kNaglowekPierwszych.chopped(1) << qint64(0) << qint64(1);
    QTest::newRow("empty file") << QByteArray() << qint64(0) << qint64(0);
    QTest::newRow("no header: nothing is guessed") << good + good << qint64(0) << qint64(2);
    static const char nul[] = "2026-12-10T10:00:01.000+01:00,2\0.0,50.0,C,0,,p,1\n";
    QTest::newRow("NUL bytes in a line") << kNaglowekPierwszych + QByteArray(nul, sizeof nul - 1) + good
                                         << qint64(1) << qint64(1);
    QTest::newRow("a quote not closed") << kNaglowekPierwszych + "2026-12-10T10:00:01.000+01:00,,,,300,\"No reply,p,1\n" + good
                                        << qint64(1) << qint64(1);
    QTest::newRow("infinite, huge and below absolute zero")
        << kNaglowekPierwszych + "2026-12-10T10:00:01.000+01:00,inf,50.0,C,0,,p,1\n"
           "2026-12-10T10:00:02.000+01:00,-300,50.0,C,0,,p,1\n"
           "2026-12-10T10:00:03.000+01:00,1e300,50.0,C,0,,p,1\n" + good
        << qint64(1) << qint64(3);
    QTest::newRow("CRLF line ends and a byte order mark")
        << QByteArray("\xEF\xBB\xBF") + kNaglowekPierwszych.chopped(1) + "\r\n" + good.chopped(1) + "\r\n" << qint64(1) << qint64(0);
    QTest::newRow("blank lines") << kNaglowekPierwszych + "\n\n" + good << qint64(1) << qint64(2);
}

// Never a crash; whole lines are read, the rest counted as skipped.
void TstRaport::hostileFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, good);
    QFETCH(qint64, skipped);
    QTemporaryDir dir;
    QVERIFY(writeAll(dir.filePath(QStringLiteral("2026-12-10.csv")), bytes));
    // A file named like a day that is not one, and a folder named like one.
    QVERIFY(writeAll(dir.filePath(QStringLiteral("2026-02-30.csv")), kNaglowekPierwszych));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("2026-12-09.csv")));
    const TRaport r = report(dir.path());
    QCOMPARE(r.Udane, good);
    QCOMPARE(r.Pominiete, skipped);
    QCOMPARE(r.Od, QDate(2026, 12, 10));
}

void TstRaport::limitsParsedAndFromIni_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("temperature-high=25") << QStringLiteral("temperature-high=25") << true;
    QTest::newRow("dew-point-low=-3.5") << QStringLiteral("dew-point-low=-3.5") << true;
    QTest::newRow("unknown name") << QStringLiteral("pressure-high=3") << false;
    QTest::newRow("no value") << QStringLiteral("humidity-high=") << false;
    QTest::newRow("not a number") << QStringLiteral("humidity-high=abc") << false;
    QTest::newRow("nan") << QStringLiteral("humidity-high=nan") << false;
    QTest::newRow("no =") << QStringLiteral("humidity-high") << false;
}

void TstRaport::limitsParsedAndFromIni()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    TLimit l;
    QString error;
    QCOMPARE(CzytajLimit(text, l, error), valid);
    QCOMPARE(error.isEmpty(), valid);
    if (valid)
        QCOMPARE(l.Nazwa + QLatin1Char('=') + QString::number(l.Wartosc), text);

    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("fen_mon.ini"));
    QVERIFY(writeAll(ini, "[recording]\nRecord=1\n[alarms]\ntemperature-high=25.5\nhumidity-low=abc\ndew-point-low=-2\n"));
    const std::vector<TLimit> limits = LimityZIni(ini);
    QCOMPARE(limits.size(), size_t(2));
    QCOMPARE(limits[0].Nazwa, QStringLiteral("temperature-high"));
    QCOMPARE(limits[0].Wartosc, 25.5);
    QCOMPARE(limits[1].Nazwa, QStringLiteral("dew-point-low"));
    QCOMPARE(limits[1].Wartosc, -2.0);
}

// The chart's buckets hold each extreme, however many readings share one.
void TstRaport::envelopeHoldsEveryExtreme()
{
    QTemporaryDir dir;
    std::vector<Reading> readings;
    addDay(readings, QDate(2026, 12, 10), 0, 3000, 3600, kCelsius, true, 21);
    readings[1234].t = 40.0; // a spike lasting one reading
    Recording rec;
    rec.readings = readings;
    rec.write(dir.path());
    const TRaport r = report(dir.path());
    QCOMPARE(int(r.Wykres.size()), kKubelkiWykresu);
    float top = -1000, bottom = 1000;
    for (const TKubelek &b : r.Wykres) {
        if (b.Jest[0]) {
            top = std::max(top, b.Max[0]);
            bottom = std::min(bottom, b.Min[0]);
        }
    }
    QCOMPARE(double(top), 40.0);
    QCOMPARE(double(bottom), double(float(r.Wielkosci[kTemperatura].Min)));
}

QTEST_GUILESS_MAIN(TstRaport)
#include "tst_raport.moc"
