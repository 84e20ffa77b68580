// The bridge archive's folder of one device, without a bridge: reading back
// after a delivered mark across day files, past headers and torn lines and
// never into a line still being written; the mark and the device file.
#include "bridge_archive.h"
#include "dn_zapis.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace {

const QDateTime kStart(QDate(2026, 12, 10), QTime(23, 59, 57), Qt::OffsetFromUTC, 3600);

TUrzadzenieLinii device()
{
    TUrzadzenieLinii d;
    d.port = QStringLiteral("/dev/ttyUSB0");
    d.address = 3;
    return d;
}

TOdczyt reading(int second)
{
    TOdczyt r;
    r.Czas = kStart.addSecs(second);
    r.Urzadzenie = device();
    r.Temperatura = 20.0 + second / 10.0;
    r.Wilgotnosc = 45.0;
    return r;
}

void append(const QString &file, const QByteArray &text)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(f.write(text), text.size());
}

QList<int> seconds(const std::vector<TOdczyt> &readings)
{
    QList<int> s;
    for (const TOdczyt &r : readings)
        s << int(kStart.secsTo(r.Czas));
    return s;
}

} // namespace

class TstBridgeArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replay_data()
    {
        QTest::addColumn<int>("afterSecond");
        QTest::addColumn<int>("most");
        QTest::addColumn<QList<int>>("expected");
        // Readings 0..2 on 2026-12-10, 3..5 on 2026-12-11 (local, +01:00).
        QTest::newRow("from the start, one turn") << -1 << 100 << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("after a mark in the first day") << 1 << 100 << QList<int>{2, 3, 4, 5};
        QTest::newRow("after a mark in the second day") << 3 << 100 << QList<int>{4, 5};
        QTest::newRow("in turns of two, across the midnight") << -1 << 2 << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("the mark at the newest: nothing") << 5 << 100 << QList<int>{};
    }

    // Two day files: the first ends in a line a power cut tore, the second
    // starts with its header; every whole reading after the mark, in order,
    // however the turns cut them.
    void replay()
    {
        QFETCH(int, afterSecond);
        QFETCH(int, most);
        QFETCH(QList<int>, expected);
        QTemporaryDir dir;
        TDeviceArchive archive(dir.path(), device());
        QVERIFY(QDir().mkpath(archive.folder()));
        const QString day1 = QDir(archive.folder()).filePath(QStringLiteral("2026-12-10.csv"));
        const QString day2 = QDir(archive.folder()).filePath(QStringLiteral("2026-12-11.csv"));
        append(day1, kNaglowekZapisu + LiniaZapisu(reading(0)) + LiniaZapisu(reading(1)) + LiniaZapisu(reading(2))
                         + LiniaZapisu(reading(3)).left(20));
        append(day2, kNaglowekZapisu + LiniaZapisu(reading(3)) + LiniaZapisu(reading(4)) + LiniaZapisu(reading(5)));

        archive.startReplay(kStart.addSecs(afterSecond).toMSecsSinceEpoch());
        QList<int> got;
        for (int turn = 0; turn < 20; ++turn) {
            const std::vector<TOdczyt> back = archive.replay(most);
            QVERIFY(int(back.size()) <= most);
            got << seconds(back);
        }
        QCOMPARE(got, expected);
        // Read back as written: the values and the time with its offset.
        if (!expected.isEmpty()) {
            archive.startReplay(kStart.addSecs(afterSecond).toMSecsSinceEpoch());
            const std::vector<TOdczyt> back = archive.replay(1);
            QCOMPARE(back.front().Czas, reading(expected.first()).Czas);
            QCOMPARE(*back.front().Temperatura, *reading(expected.first()).Temperatura);
        }
    }

    // A line the writer has not finished is not taken; once whole it is,
    // and what follows too.
    void replayWaitsForWholeLines()
    {
        QTemporaryDir dir;
        TDeviceArchive archive(dir.path(), device());
        QVERIFY(QDir().mkpath(archive.folder()));
        const QString day = QDir(archive.folder()).filePath(QStringLiteral("2026-12-10.csv"));
        const QByteArray third = LiniaZapisu(reading(2));
        append(day, kNaglowekZapisu + LiniaZapisu(reading(0)) + LiniaZapisu(reading(1)) + third.left(10));
        archive.startReplay(0);
        QCOMPARE(seconds(archive.replay(100)), (QList<int>{0, 1}));
        QCOMPARE(seconds(archive.replay(100)), QList<int>{});
        append(day, third.mid(10) + LiniaZapisu(reading(3)));
        QCOMPARE(seconds(archive.replay(100)), (QList<int>{2, 3}));
    }

    // What the archive's writer itself writes is read back.
    void replayOfTheWritersFiles()
    {
        QTemporaryDir dir;
        TDeviceArchive archive(dir.path(), device());
        for (int s = 0; s < 6; ++s)
            archive.add(reading(s));
        QVERIFY(archive.waitWritten(5000));
        QCOMPARE(archive.newestMs(), std::optional<qint64>(reading(5).Czas.toMSecsSinceEpoch()));
        archive.startReplay(reading(2).Czas.toMSecsSinceEpoch());
        QCOMPARE(seconds(archive.replay(100)), (QList<int>{3, 4, 5}));
    }

    void mark_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("readable");
        QTest::newRow("none") << QByteArray() << false;
        QTest::newRow("random bytes") << QByteArray("\x01\xff garbage") << false;
        QTest::newRow("no ms") << QByteArray("{\"time\":\"2026-12-10T23:59:57.000+01:00\"}") << false;
    }

    // The mark written is the mark read; anything else is no mark.
    void mark()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, readable);
        QTemporaryDir dir;
        TDeviceArchive archive(dir.path(), device());
        QVERIFY(QDir().mkpath(archive.folder()));
        if (!content.isEmpty())
            append(QDir(archive.folder()).filePath(TDeviceArchive::kDeliveredFile), content);
        QCOMPARE(archive.loadMark().has_value(), readable);
        QString error;
        const qint64 ms = kStart.toMSecsSinceEpoch() + 123;
        QVERIFY2(archive.saveMark(ms, &error), qPrintable(error));
        QCOMPARE(archive.loadMark(), std::optional<qint64>(ms));
    }

    // device.json with the labels; written again only when they change.
    void deviceFile()
    {
        QTemporaryDir dir;
        TUrzadzenieLinii d = device();
        d.name = QStringLiteral("store-2");
        TDeviceArchive archive(dir.path(), d);
        QString error;
        QVERIFY2(archive.noteDevice(d, &error), qPrintable(error));
        const QString path = QDir(archive.folder()).filePath(TDeviceArchive::kDeviceFile);
        QCOMPARE(archive.folder(), QDir(dir.path()).filePath(QStringLiteral("store-2")));
        QVERIFY(QFile::remove(path));
        QVERIFY(archive.noteDevice(d, &error));
        QVERIFY2(!QFile::exists(path), "unchanged labels are not written again");
        d.model = QStringLiteral("FWTH-01");
        d.serial = QStringLiteral("12345");
        d.firmware = QStringLiteral("1.07");
        QVERIFY(archive.noteDevice(d, &error));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        QCOMPARE(o.value("port").toString(), d.port);
        QCOMPARE(o.value("address").toInt(), 3);
        QCOMPARE(o.value("name").toString(), d.name);
        QCOMPARE(o.value("model").toString(), d.model);
        QCOMPARE(o.value("serial").toString(), d.serial);
        QCOMPARE(o.value("firmware").toString(), d.firmware);
    }
};

QTEST_GUILESS_MAIN(TstBridgeArchive)
#include "tst_bridge_archive.moc"
