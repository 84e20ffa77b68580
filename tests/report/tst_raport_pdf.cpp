// The one call the monitor's "Report…" entry makes: the figures and the
// PDF of a folder's period, written whole or not at all.
#include "dn_raport_pdf.h"
#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace {

const QByteArray kHeader = "time,temperature,humidity,unit,status,cause,port,address\n";

QByteArray lines(int count, bool good)
{
    QByteArray bytes = kHeader;
    for (int i = 0; i < count; ++i) {
        bytes += QStringLiteral("2026-12-10T10:%1:%2.000+01:00,%3,,,%4,%5,/dev/ttyUSB0,1\n")
                     .arg(i / 60, 2, 10, QLatin1Char('0'))
                     .arg(i % 60, 2, 10, QLatin1Char('0'))
                     .arg(good ? QStringLiteral("21.%1").arg(i % 10) : QString())
                     .arg(good ? 0 : 300)
                     .arg(good ? QString() : QStringLiteral("No reply"))
                     .toUtf8();
    }
    return bytes;
}

} // namespace

class TstRaportPdf : public QObject
{
    Q_OBJECT

private slots:
    void writesAWholePdf();
    void failureLeavesTheOldFile_data();
    void failureLeavesTheOldFile();
};

void TstRaportPdf::writesAWholePdf()
{
    QTemporaryDir dir;
    QVERIFY(writeAll(dir.filePath(QStringLiteral("2026-12-10.csv")), lines(600, true)));
    TOpcjeRaportu o;
    o.Folder = dir.path();
    o.Limity = {{QStringLiteral("temperature-high"), 21.5}};
    const QString pdf = dir.filePath(QStringLiteral("week.pdf"));
    QString error;
    QVERIFY2(ZapiszRaportPdf(o, pdf, error), qPrintable(error));
    QVERIFY(readAll(pdf).startsWith("%PDF-"));
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished());
    const QByteArray t = text.readAllStandardOutput();
    QVERIFY2(t.contains("temperature-high") && t.contains("21.9") && t.contains("Page 1 of 1"), t.constData());
    // Only the PDF: QSaveFile's temporary file is gone.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("week*")}, QDir::Files | QDir::Hidden), QStringList{QStringLiteral("week.pdf")});
}

void TstRaportPdf::failureLeavesTheOldFile_data()
{
    QTest::addColumn<QByteArray>("day");
    QTest::addColumn<QString>("folder"); // empty: the temporary folder
    QTest::addColumn<QString>("words");
    QTest::newRow("only failed readings") << lines(20, false) << QString() << QStringLiteral("no good reading");
    QTest::newRow("missing folder") << QByteArray() << QStringLiteral("/nonexistent/recordings") << QStringLiteral("no such folder");
}

void TstRaportPdf::failureLeavesTheOldFile()
{
    QFETCH(QByteArray, day);
    QFETCH(QString, folder);
    QFETCH(QString, words);
    QTemporaryDir dir;
    if (!day.isEmpty())
        QVERIFY(writeAll(dir.filePath(QStringLiteral("2026-12-10.csv")), day));
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    QVERIFY(writeAll(pdf, "the report signed last week"));
    TOpcjeRaportu o;
    o.Folder = folder.isEmpty() ? dir.path() : folder;
    QString error;
    QVERIFY(!ZapiszRaportPdf(o, pdf, error));
    QVERIFY2(error.contains(words), qPrintable(error));
    QCOMPARE(readAll(pdf), QByteArray("the report signed last week"));
}

QTEST_MAIN(TstRaportPdf)
#include "tst_raport_pdf.moc"
