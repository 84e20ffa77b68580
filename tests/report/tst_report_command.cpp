// rh_poll report as a user runs it: exit codes and words for bad input with
// no file left behind, the limits of the monitor's fen_mon.ini, the JSON on
// standard output, and the PDF read back with poppler-utils (pdfinfo for
// the pages, pdftotext for the figures, pdftoppm for a rendered page).
#include "testfiles.h"
#include "dn_zapis.h"

#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QtTest>

#include <unistd.h>

namespace {

constexpr int kTimeoutMs = 60000;

struct Run
{
    int code = -1;
    QByteArray out, err;
};

Run run(const QString &program, const QStringList &args, const QString &workingDirectory = QString())
{
    QProcess p;
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(kTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

Run report(const QStringList &args)
{
    return run(QStringLiteral(RH_POLL_PATH), QStringList{QStringLiteral("report")} + args);
}

// Readings once a second from 08:00 on a day; the temperature walks 18.3 to
// 24.6 and back, every 50th reading fails, and every `gapEvery` readings
// the monitor was away for 30 s.
int writeDay(const QString &folder, const QDate &day, int count, int gapEvery = 0, bool good = true)
{
    QByteArray bytes = kNaglowekZapisu;
    int goodCount = 0;
    qint64 ms = 0;
    for (int i = 0; i < count; ++i) {
        ms += 1000;
        if (gapEvery && i % gapEvery == gapEvery - 1)
            ms += 30000;
        TOdczyt p;
        p.Czas = QDateTime(day, QTime(8, 0), Qt::OffsetFromUTC, 3600).addMSecs(ms);
        p.Urzadzenie.port = QStringLiteral("/dev/ttyUSB0");
        p.Urzadzenie.address = 1;
        if (!good || i % 50 == 49) {
            p.Status = 300;
            p.Przyczyna = TPrzyczyna{CS_RECORDED, {}, QStringLiteral("Device not responding")};
        } else {
            p.Temperatura = 18.3 + (i % 64 < 32 ? i % 64 : 63 - i % 64) * 0.2;
            p.Wilgotnosc = 40.0 + i % 20;
            p.Fahrenheit = false;
            ++goodCount;
        }
        bytes += LiniaZapisu(p);
    }
    writeAll(QDir(folder).filePath(NazwaPlikuDnia(day)), bytes);
    return goodCount;
}

} // namespace

class TstReportCommand : public QObject
{
    Q_OBJECT

private slots:
    void badInput_data();
    void badInput();
    void jsonAndPeriod();
    void unreadableFolderAndFile();
    void limitsOfTheMonitorsIni();
    void pdfPagesFiguresAndPixels();
    void pdfListsAThousandGapsJsonAll();
};

void TstReportCommand::badInput_data()
{
    QTest::addColumn<QStringList>("args"); // DIR is the recordings, OUT the PDF
    QTest::addColumn<int>("code");
    const QString dir = QStringLiteral("DIR"), out = QStringLiteral("OUT");
    const QString o = QStringLiteral("--output");
    QTest::newRow("missing folder") << QStringList{QStringLiteral("DIR/none"), o, out} << 2;
    QTest::newRow("a file for a folder") << QStringList{QStringLiteral("DIR/2026-12-10.csv"), o, out} << 2;
    QTest::newRow("no folder") << QStringList{o, out} << 2;
    QTest::newRow("two folders") << QStringList{dir, dir, o, out} << 2;
    QTest::newRow("--from after --to") << QStringList{dir, QStringLiteral("--from"), QStringLiteral("2026-12-11"),
                                                      QStringLiteral("--to"), QStringLiteral("2026-12-10"), o, out}
                                       << 2;
    QTest::newRow("month 13") << QStringList{dir, QStringLiteral("--from"), QStringLiteral("2026-13-01"), o, out} << 2;
    QTest::newRow("day without its zero") << QStringList{dir, QStringLiteral("--to"), QStringLiteral("2026-12-1"), o, out} << 2;
    QTest::newRow("unknown limit name") << QStringList{dir, QStringLiteral("--limit"), QStringLiteral("pressure-high=3"), o, out} << 2;
    QTest::newRow("limit not a number") << QStringList{dir, QStringLiteral("--limit"), QStringLiteral("humidity-high=high"), o, out} << 2;
    QTest::newRow("the same limit twice")
        << QStringList{dir, QStringLiteral("--limit"), QStringLiteral("humidity-high=60"), QStringLiteral("--limit"),
                       QStringLiteral("humidity-high=70"), o, out}
        << 2;
    QTest::newRow("neither --output nor --json") << QStringList{dir} << 2;
    QTest::newRow("unknown option") << QStringList{dir, QStringLiteral("--colour"), o, out} << 2;
    QTest::newRow("output in a missing folder") << QStringList{dir, o, QStringLiteral("OUT/missing/report.pdf")} << 2;
    QTest::newRow("only failed readings") << QStringList{QStringLiteral("DIR/failed"), o, out} << 1;
    QTest::newRow("days without files") << QStringList{dir, QStringLiteral("--from"), QStringLiteral("2027-01-01"), o, out} << 1;
    QTest::newRow("no day files") << QStringList{QStringLiteral("DIR/empty"), o, out, QStringLiteral("--json")} << 1;
}

// Exit 2 for what the user must put right, 1 for a period without a good
// reading; words on standard error, nothing on standard output, and no
// file in the output's folder, not even a temporary one.
void TstReportCommand::badInput()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QTemporaryDir data, output;
    QVERIFY(data.isValid() && output.isValid());
    writeDay(data.path(), QDate(2026, 12, 10), 100);
    QVERIFY(QDir(data.path()).mkpath(QStringLiteral("failed")) && QDir(data.path()).mkpath(QStringLiteral("empty")));
    writeDay(data.filePath(QStringLiteral("failed")), QDate(2026, 12, 10), 20, 0, false);
    for (QString &a : args) {
        if (a.startsWith(QLatin1String("DIR")))
            a.replace(0, 3, data.path());
        else if (a == QLatin1String("OUT"))
            a = output.filePath(QStringLiteral("report.pdf"));
        else if (a.startsWith(QLatin1String("OUT")))
            a.replace(0, 3, output.path());
    }
    const Run r = report(args);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains("rh_poll report: ") || r.err.contains("rh_poll"), r.err.constData());
    QVERIFY2(r.out.isEmpty(), r.out.constData());
    QCOMPARE(QDir(output.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// The JSON names the period used: every day present by default, or the
// days asked for.
void TstReportCommand::jsonAndPeriod()
{
    QTemporaryDir data;
    const int good10 = writeDay(data.path(), QDate(2026, 12, 10), 300);
    const int good11 = writeDay(data.path(), QDate(2026, 12, 11), 200, 70);
    const int good12 = writeDay(data.path(), QDate(2026, 12, 12), 100);
    struct Case
    {
        QStringList args;
        QString from, to;
        int good;
        int gaps;
    };
    const Case cases[] = {
        {{}, QStringLiteral("2026-12-10"), QStringLiteral("2026-12-12"), good10 + good11 + good12, 2 + 2},
        {{QStringLiteral("--from"), QStringLiteral("2026-12-11"), QStringLiteral("--to"), QStringLiteral("2026-12-11")},
         QStringLiteral("2026-12-11"), QStringLiteral("2026-12-11"), good11, 2},
        {{QStringLiteral("--from"), QStringLiteral("2026-12-11")}, QStringLiteral("2026-12-11"), QStringLiteral("2026-12-12"),
         good11 + good12, 2 + 1},
        {{QStringLiteral("--to"), QStringLiteral("2026-12-10")}, QStringLiteral("2026-12-10"), QStringLiteral("2026-12-10"), good10, 0},
    };
    for (const Case &c : cases) {
        const Run r = report(QStringList{data.path(), QStringLiteral("--json")} + c.args);
        QCOMPARE(r.code, 0);
        QJsonParseError error;
        const QJsonObject j = QJsonDocument::fromJson(r.out, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QCOMPARE(j.value(QLatin1String("from")).toString(), c.from);
        QCOMPARE(j.value(QLatin1String("to")).toString(), c.to);
        QCOMPARE(j.value(QLatin1String("temperature")).toObject().value(QLatin1String("count")).toInt(), c.good);
        // Between days (the night) and the monitor's 30 s absences.
        QCOMPARE(j.value(QLatin1String("gaps")).toArray().size(), c.gaps);
        QCOMPARE(j.value(QLatin1String("temperature")).toObject().value(QLatin1String("min")).toDouble(), 18.3);
    }
}

// Permissions keep a folder or a day file from being read. Root reads
// everything, so as root the command runs as "nobody" (runuser).
void TstReportCommand::unreadableFolderAndFile()
{
    QStringList command{QStringLiteral(RH_POLL_PATH)};
    if (geteuid() == 0) {
        command = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")} + command;
        if (run(command.first(), command.mid(1) + QStringList{QStringLiteral("report"), QStringLiteral("--help")}).code != 0)
            QSKIP("this build's rh_poll cannot be run by the user nobody (a private build folder)");
    }
    auto reportAs = [&](const QStringList &args) {
        return run(command.first(), command.mid(1) + QStringList{QStringLiteral("report")} + args);
    };
    QTemporaryDir top;
    const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(top.path(), open));
    const QString folder = top.filePath(QStringLiteral("recordings"));
    QVERIFY(QDir().mkpath(folder));
    const int good10 = writeDay(folder, QDate(2026, 12, 10), 100);
    writeDay(folder, QDate(2026, 12, 11), 100);
    for (const QString &day : {QStringLiteral("2026-12-10.csv"), QStringLiteral("2026-12-11.csv")})
        QVERIFY(QFile::setPermissions(QDir(folder).filePath(day), QFileDevice::ReadOwner | QFileDevice::ReadOther));

    QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions()));
    Run r = reportAs({folder, QStringLiteral("--json")});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains("cannot read the folder"), r.err.constData());

    QVERIFY(QFile::setPermissions(folder, open));
    QVERIFY(QFile::setPermissions(QDir(folder).filePath(QStringLiteral("2026-12-11.csv")), QFileDevice::Permissions()));
    r = reportAs({folder, QStringLiteral("--json"), QStringLiteral("--from"), QStringLiteral("2026-12-11")});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("cannot read 2026-12-11.csv"), r.err.constData());
    // The other day is reported; the file that could not be read is named.
    r = reportAs({folder, QStringLiteral("--json")});
    QCOMPARE(r.code, 0);
    const QJsonObject j = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(j.value(QLatin1String("good_readings")).toInt(), good10);
    QCOMPARE(j.value(QLatin1String("unreadable_files")).toArray().size(), 1);
    QVERIFY(QFile::setPermissions(QDir(folder).filePath(QStringLiteral("2026-12-11.csv")), open));
}

// Without --limit, the limits of [alarms] in fen_mon.ini apply when the
// folder is where that monitor records; never another folder's ini.
void TstReportCommand::limitsOfTheMonitorsIni()
{
    QTemporaryDir top;
    const QString monitor = top.filePath(QStringLiteral("monitor"));
    QVERIFY(QDir().mkpath(monitor + QStringLiteral("/recordings")) && QDir().mkpath(monitor + QStringLiteral("/other")));
    writeDay(monitor + QStringLiteral("/recordings"), QDate(2026, 12, 10), 200);
    writeDay(monitor + QStringLiteral("/other"), QDate(2026, 12, 10), 200);
    QVERIFY(writeAll(monitor + QStringLiteral("/fen_mon.ini"),
                     "[recording]\nRecord=1\n\n[alarms]\ntemperature-high=22\nhumidity-low=41\n"));
    auto limits = [](const QStringList &args) {
        const Run r = report(args + QStringList{QStringLiteral("--json")});
        return QJsonDocument::fromJson(r.out).object().value(QLatin1String("limits")).toObject();
    };
    QJsonObject l = limits({monitor + QStringLiteral("/recordings")});
    QCOMPARE(l.keys(), (QStringList{QStringLiteral("humidity-low"), QStringLiteral("temperature-high")}));
    QCOMPARE(l.value(QLatin1String("temperature-high")).toObject().value(QLatin1String("limit")).toDouble(), 22.0);
    QVERIFY(l.value(QLatin1String("temperature-high")).toObject().value(QLatin1String("seconds")).toDouble() > 0);
    // The same folder by another spelling.
    l = limits({monitor + QStringLiteral("/other/../recordings/")});
    QCOMPARE(l.size(), 2);
    QVERIFY(limits({monitor + QStringLiteral("/other")}).isEmpty());
    l = limits({monitor + QStringLiteral("/recordings"), QStringLiteral("--limit"), QStringLiteral("humidity-high=55")});
    QCOMPARE(l.keys(), QStringList{QStringLiteral("humidity-high")});
    // The monitor records elsewhere: its ini is not this folder's.
    QVERIFY(writeAll(monitor + QStringLiteral("/fen_mon.ini"),
                     "[recording]\nRecord=1\nFolder=other\n[alarms]\ntemperature-high=22\n"));
    QVERIFY(limits({monitor + QStringLiteral("/recordings")}).isEmpty());
    QCOMPARE(limits({monitor + QStringLiteral("/other")}).size(), 1);
}

void TstReportCommand::pdfPagesFiguresAndPixels()
{
    QTemporaryDir data;
    // Enough absences for the gaps to run over a second page.
    int good = 0;
    for (int d = 10; d <= 12; ++d)
        good += writeDay(data.path(), QDate(2026, 12, d), 2400, 40);
    QVERIFY(writeAll(data.filePath(QStringLiteral("device.json")),
                     R"({"port":"/dev/ttyUSB0","address":1,"model":"FWTH01","serial":"SN-40417"})"));
    const QString pdf = data.filePath(QStringLiteral("out/report.pdf"));
    QVERIFY(QDir().mkpath(QFileInfo(pdf).path()));
    const Run r = report({data.path(), QStringLiteral("--output"), pdf, QStringLiteral("--limit"),
                          QStringLiteral("temperature-high=24"), QStringLiteral("--json")});
    QCOMPARE(r.code, 0);
    const QJsonObject j = QJsonDocument::fromJson(r.out).object();
    const int gaps = int(j.value(QLatin1String("gaps")).toArray().size());
    // 60 absences a day and two nights; a day's last absence comes before
    // its last reading, which fails: it runs on into the night's gap (or,
    // on the last day, reaches no good reading and is none).
    QCOMPARE(gaps, 3 * (2400 / 40 - 1) + 2);

    const Run info = run(QStringLiteral("pdfinfo"), {pdf});
    QCOMPARE(info.code, 0);
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(info.out));
    QVERIFY(pages.hasMatch());
    const int pageCount = pages.captured(1).toInt();
    QVERIFY2(pageCount >= 2, info.out.constData());
    QVERIFY2(info.out.contains("595 x 842 pts (A4)"), info.out.constData());

    const Run text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QCOMPARE(text.code, 0);
    const QString t = QString::fromUtf8(text.out);
    const QString plain = QString(t).remove(QLatin1Char(','));
    for (const QString &want : {QStringLiteral("Report of recorded readings"), QStringLiteral("2026-12-10 to 2026-12-12"),
                                QStringLiteral("FWTH01"), QStringLiteral("SN-40417"), QStringLiteral("Signature"),
                                QStringLiteral("Fenwire Monitor " FENWIRE_VERSION_TEXT), QStringLiteral("Page 1 of %1").arg(pageCount),
                                QStringLiteral("Page %1 of %1").arg(pageCount), QStringLiteral("temperature-high"),
                                QStringLiteral("18.3"), QStringLiteral("24.5"),
                                QString::number(j.value(QLatin1String("temperature")).toObject().value(QLatin1String("mkt")).toDouble(), 'f', 2)}) {
        QVERIFY2(t.contains(want), qPrintable(want));
    }
    QVERIFY2(plain.contains(QString::number(good)), qPrintable(QString::number(good)));
    QVERIFY2(plain.contains(QStringLiteral("Gaps (more than 5 s without a good reading): %1").arg(gaps)), qPrintable(t.left(3000)));

    // Page 1 drawn: white margins, dark title, the temperature's red band
    // and the humidity's blue one in the chart.
    const QString png = data.filePath(QStringLiteral("page"));
    QCOMPARE(run(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("50"),
                                               QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                               QStringLiteral("1"), QStringLiteral("-singlefile"), pdf, png})
                 .code,
             0);
    const QImage page(png + QStringLiteral(".png"));
    QVERIFY(!page.isNull());
    // A4 at 50 dpi: 595 x 842 pt rounded up to whole pixels.
    QCOMPARE(page.size(), QSize(414, 585));
    QCOMPARE(page.pixelColor(5, 5), QColor(Qt::white));
    QCOMPARE(page.pixelColor(page.width() - 5, page.height() - 5), QColor(Qt::white));
    int red = 0, blue = 0, dark = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            red += c.red() > c.green() + 50 && c.red() > c.blue() + 50;
            blue += c.blue() > c.red() + 50;
            dark += y < 60 && c.lightness() < 60;
        }
    }
    QVERIFY2(red > 300, qPrintable(QString::number(red)));
    QVERIFY2(blue > 300, qPrintable(QString::number(blue)));
    QVERIFY2(dark > 100, qPrintable(QString::number(dark)));
}

// A reading every 6 s: every interval is a gap. The printed list stops at a
// thousand and says so; the JSON has every one.
void TstReportCommand::pdfListsAThousandGapsJsonAll()
{
    QTemporaryDir data;
    QByteArray bytes = kNaglowekZapisu;
    constexpr int kReadings = 1101;
    for (int i = 0; i < kReadings; ++i) {
        TOdczyt p;
        p.Czas = QDateTime(QDate(2026, 12, 10), QTime(8, 0), Qt::OffsetFromUTC, 3600).addSecs(6 * i);
        p.Temperatura = 20.0;
        p.Fahrenheit = false;
        bytes += LiniaZapisu(p);
    }
    QVERIFY(writeAll(data.filePath(QStringLiteral("2026-12-10.csv")), bytes));
    const QString pdf = data.filePath(QStringLiteral("gaps.pdf"));
    const Run r = report({data.path(), QStringLiteral("--output"), pdf, QStringLiteral("--json")});
    QCOMPARE(r.code, 0);
    QCOMPARE(QJsonDocument::fromJson(r.out).object().value(QLatin1String("gaps")).toArray().size(), kReadings - 1);
    const Run text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QCOMPARE(text.code, 0);
    QVERIFY(text.out.contains("and 100 more, all in --json"));
    QVERIFY(text.out.contains("together 1:50:00")); // 1100 × 6 s
}

QTEST_GUILESS_MAIN(TstReportCommand)
#include "tst_report_command.moc"
