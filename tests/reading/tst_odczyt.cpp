// The reading record's device identifier, which names MQTT topics, Home
// Assistant's unique ids and the archive's folders.
#include "dn_odczyt.h"

#include <QtTest/QtTest>

class TstOdczyt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deviceIdentity_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("bridge");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("firstBridgesId");
        QTest::newRow("the user's name wins") << "/dev/ttyUSB0" << "boiler room" << "FWTH-01" << "12345" << "line1"
                                              << "boiler_room" << "boiler_room";
        QTest::newRow("model and serial: the same on any adapter or bridge")
            << "/dev/ttyUSB1" << "" << "FWTH-01" << "12345" << "line1" << "FWTH-01_12345" << "ttyUSB1_3";
        QTest::newRow("no serial number: the bridge, adapter and address")
            << "/dev/ttyUSB0" << "" << "FWT-01" << "" << "line1" << "line1_ttyUSB0_3" << "ttyUSB0_3";
        QTest::newRow("outside a bridge: adapter and address") << "COM1" << "" << "" << "" << ""
                                                              << "COM1_3" << "COM1_3";
        QTest::newRow("raw TCP: the server and its port") << "tcp://gw1:4001" << "" << "" << "" << "line1"
                                                         << "gw1_4001_3" << "gw1_4001_3";
        QTest::newRow("RFC 2217 with a latency: the query is no part of it")
            << "rfc2217://10.0.0.7:2217?latency=80" << "" << "" << "" << "line1" << "10_0_0_7_2217_3"
            << "10_0_0_7_2217_latency_80_3";
    }
    void deviceIdentity()
    {
        QFETCH(QString, port);
        QFETCH(QString, name);
        QFETCH(QString, model);
        QFETCH(QString, serial);
        QFETCH(QString, bridge);
        QFETCH(QString, id);
        QFETCH(QString, firstBridgesId);
        TUrzadzenieLinii d;
        d.port = port;
        d.address = 3;
        d.name = name;
        d.model = model;
        d.serial = serial;
        d.bridge = bridge;
        QCOMPARE(d.id(), id);
        QCOMPARE(d.idDawne(), firstBridgesId);
    }
};

QTEST_GUILESS_MAIN(TstOdczyt)
#include "tst_odczyt.moc"
