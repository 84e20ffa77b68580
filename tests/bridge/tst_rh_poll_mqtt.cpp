// rh_poll as the bridge between a simulated line and a real Mosquitto broker,
// the way a plant runs it: state messages per device, Home Assistant
// discovery, availability, the Last Will, and a broker that goes away.
#include "dn_thr_trans_rh.h"
#include "fenwire_sim.h"
#include "mqtt_broker.h"
#include "mqtt_subscriber.h"
#include "simdevice.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace {

constexpr int kWaitMs = 15000;

fwsim::Config at(int address, fwsim::DeviceKind kind, int temperature)
{
    fwsim::Config c = fixedReadings(temperature, 453, kind);
    c.address = address;
    return c;
}

QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// The bridge as a process of its own, ended by its own handle.
struct Bridge
{
    Bridge(const QString &port, int brokerPort, const QStringList &extra = {},
           const QString &format = QStringLiteral("jsonl"))
    {
        QStringList args{QStringLiteral("--port"), port, QStringLiteral("--address"), QStringLiteral("1,2"),
                         QStringLiteral("--device"), QStringLiteral("2=boiler-room"), QStringLiteral("--interval"),
                         QStringLiteral("0.5"), QStringLiteral("--mqtt"), QStringLiteral("127.0.0.1:%1").arg(brokerPort),
                         QStringLiteral("--mqtt-id"), QStringLiteral("line1")};
        if (!format.isEmpty())
            args << QStringLiteral("--format") << format;
        process.start(QStringLiteral(RH_POLL_PATH), args + extra);
    }
    ~Bridge()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    QProcess process;
};

// A broker, a line with a transmitter at address 1 and a temperature-only
// one at address 2, and a subscriber to the topics a test watches.
struct TwoDevices
{
    TBroker broker;
    fwsim::Simulator sim{std::vector<fwsim::Config>{at(1, fwsim::DeviceKind::FWTH01, 215),
                                                    at(2, fwsim::DeviceKind::FWT01, -205)}};
    TSubscriber watcher;

    bool start(const QStringList &topics)
    {
        if (!broker.start()) {
            qWarning("%s", qPrintable(broker.output()));
            return false;
        }
        return sim.start() && watcher.connect(broker.port(), topics);
    }
};

} // namespace

class TstRhPollMqtt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Readings of each device on its own state topic, as the JSON lines
    // object; discovery configs for what each device has; availability
    // online; the line statistics; and, once the bridge is killed, its Last
    // Will.
    void bridgeToTheBroker()
    {
        TwoDevices line;
        QVERIFY(line.start({QStringLiteral("fenwire/#"), QStringLiteral("homeassistant/#")}));
        TBroker &broker = line.broker;
        fwsim::Simulator &sim = line.sim;
        TSubscriber &watcher = line.watcher;

        Bridge bridge(sim.devicePath(), broker.port());
        // The transmitter has told its model and serial number: its identifier.
        const QString id1 = QStringLiteral("FWTH-01_12345");
        QTRY_VERIFY_WITH_TIMEOUT(watcher.on(QStringLiteral("fenwire/%1/state").arg(id1)).size() >= 2, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(watcher.on(QStringLiteral("fenwire/boiler-room/state")).size() >= 2, kWaitMs);

        const QJsonObject s1 = json(watcher.last(QStringLiteral("fenwire/%1/state").arg(id1)));
        QCOMPARE(s1.value("temperature").toDouble(), 21.5);
        QCOMPARE(s1.value("humidity").toDouble(), 45.3);
        QCOMPARE(s1.value("model").toString(), QStringLiteral("FWTH-01"));
        QCOMPARE(s1.value("serial").toString(), QStringLiteral("12345"));
        const QJsonObject s2 = json(watcher.last(QStringLiteral("fenwire/boiler-room/state")));
        QCOMPARE(s2.value("name").toString(), QStringLiteral("boiler-room"));
        QCOMPARE(s2.value("temperature").toDouble(), -20.5);
        QVERIFY(s2.value("humidity").isNull());

        QCOMPARE(watcher.last(QStringLiteral("fenwire/%1/availability").arg(id1)), QByteArray("online"));
        QCOMPARE(watcher.last(QStringLiteral("fenwire/bridge/line1/availability")), QByteArray("online"));

        // Home Assistant: temperature for both, humidity only where there is one.
        const QJsonObject t1 = json(watcher.last(QStringLiteral("homeassistant/sensor/%1/temperature/config").arg(id1)));
        QCOMPARE(t1.value("state_topic").toString(), QStringLiteral("fenwire/%1/state").arg(id1));
        QCOMPARE(t1.value("device_class").toString(), QStringLiteral("temperature"));
        QCOMPARE(t1.value("state_class").toString(), QStringLiteral("measurement"));
        QCOMPARE(t1.value("unit_of_measurement").toString(), QStringLiteral("°C"));
        QVERIFY(t1.value("expire_after").toInt() >= 60);
        QCOMPARE(t1.value("device").toObject().value("model").toString(), QStringLiteral("FWTH-01"));
        QVERIFY(!json(watcher.last(QStringLiteral("homeassistant/sensor/%1/humidity/config").arg(id1))).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(
            watcher.last(QStringLiteral("homeassistant/sensor/boiler-room/humidity/config")).isEmpty(), kWaitMs);
        QVERIFY(!json(watcher.last(QStringLiteral("homeassistant/sensor/boiler-room/temperature/config"))).isEmpty());

        // Killed, the bridge leaves its Last Will.
        bridge.process.kill();
        QVERIFY(bridge.process.waitForFinished());
        QTRY_COMPARE_WITH_TIMEOUT(watcher.last(QStringLiteral("fenwire/bridge/line1/availability")),
                                  QByteArray("offline"), kWaitMs);
    }

    // With the default text output the devices are identified all the same:
    // Home Assistant gets their model and serial number, and a
    // temperature-only device is never announced with a humidity sensor,
    // not even for a moment.
    void textOutputStillLabelsTheDevices()
    {
        TwoDevices line;
        QVERIFY(line.start({QStringLiteral("fenwire/#"), QStringLiteral("homeassistant/#")}));
        TBroker &broker = line.broker;
        fwsim::Simulator &sim = line.sim;
        TSubscriber &watcher = line.watcher;
        Bridge bridge(sim.devicePath(), broker.port(), {}, QString());
        // The transmitter has told its model and serial number: its identifier.
        const QString id1 = QStringLiteral("FWTH-01_12345");
        QTRY_VERIFY_WITH_TIMEOUT(watcher.on(QStringLiteral("fenwire/boiler-room/state")).size() >= 3, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(watcher.on(QStringLiteral("fenwire/%1/state").arg(id1)).size() >= 3, kWaitMs);

        const QJsonObject t1 = json(watcher.last(QStringLiteral("homeassistant/sensor/%1/temperature/config").arg(id1)));
        QCOMPARE(t1.value("device").toObject().value("model").toString(), QStringLiteral("FWTH-01"));
        QCOMPARE(t1.value("device").toObject().value("serial_number").toString(), QStringLiteral("12345"));
        QCOMPARE(json(watcher.last(QStringLiteral("fenwire/%1/state").arg(id1))).value("model").toString(),
                 QStringLiteral("FWTH-01"));
        QVERIFY(!json(watcher.last(QStringLiteral("homeassistant/sensor/%1/humidity/config").arg(id1))).isEmpty());
        const QJsonObject t2 = json(watcher.last(QStringLiteral("homeassistant/sensor/boiler-room/temperature/config")));
        QCOMPARE(t2.value("device").toObject().value("model").toString(), QStringLiteral("FWT-01"));
        for (const TMessage &m : watcher.on(QStringLiteral("homeassistant/sensor/boiler-room/humidity/config")))
            QVERIFY2(m.payload.isEmpty(), m.payload.constData());

        // The text lines are the same as without MQTT.
        bridge.process.kill();
        QVERIFY(bridge.process.waitForFinished());
        const QList<QByteArray> lines = bridge.process.readAllStandardOutput().split('\n');
        QVERIFY(lines.size() > 2);
        QVERIFY2(lines.first().contains("  T   21.5  RH  45.3  C  status 0x"), lines.first().constData());
    }

    // One reading, one time: what a bridge prints on stdout and what it
    // publishes are the same object, time stamp and all, so the two can
    // be joined.
    void stdoutAndBrokerCarryTheSameReading()
    {
        TwoDevices line;
        QVERIFY(line.start({QStringLiteral("fenwire/+/state")}));
        TBroker &broker = line.broker;
        fwsim::Simulator &sim = line.sim;
        TSubscriber &watcher = line.watcher;
        Bridge bridge(sim.devicePath(), broker.port(), {QStringLiteral("--count"), QStringLiteral("6")});
        QVERIFY(bridge.process.waitForFinished(30000));
        QTRY_COMPARE_WITH_TIMEOUT(watcher.messages().size(), 12, kWaitMs);
        QSet<QByteArray> printed;
        for (const QByteArray &line : bridge.process.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                printed << QJsonDocument(json(line)).toJson(QJsonDocument::Compact);
        }
        QCOMPARE(printed.size(), 12);
        for (const TMessage &m : watcher.messages())
            QVERIFY2(printed.contains(QJsonDocument(json(m.payload)).toJson(QJsonDocument::Compact)), m.payload.constData());
    }

    // Alarms on the broker: a retained ON/OFF state per alarm set, a
    // binary sensor of class problem for each, sensors for the derived
    // quantities of a device with humidity only, and the origin block in
    // every discovery config.
    void alarmsAndDerivedSensors()
    {
        TwoDevices line;
        QVERIFY(line.start({QStringLiteral("fenwire/#"), QStringLiteral("homeassistant/#")}));
        TBroker &broker = line.broker;
        fwsim::Simulator &sim = line.sim;
        TSubscriber &watcher = line.watcher;
        Bridge bridge(sim.devicePath(), broker.port(), {QStringLiteral("--alarm"), QStringLiteral("temperature-high=20")});
        // The transmitter has told its model and serial number: its identifier.
        const QString id1 = QStringLiteral("FWTH-01_12345");
        const QString alarm1 = QStringLiteral("fenwire/%1/alarm/temperature-high").arg(id1);
        const QString alarm2 = QStringLiteral("fenwire/boiler-room/alarm/temperature-high");
        QTRY_COMPARE_WITH_TIMEOUT(watcher.last(alarm1), QByteArray("ON"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.last(alarm2), QByteArray("OFF"), kWaitMs);
        QVERIFY(watcher.on(QStringLiteral("fenwire/%1/alarm/humidity-high").arg(id1)).isEmpty()
                || watcher.last(QStringLiteral("fenwire/%1/alarm/humidity-high").arg(id1)).isEmpty());

        const QJsonObject b1 =
            json(watcher.last(QStringLiteral("homeassistant/binary_sensor/%1/temperature-high/config").arg(id1)));
        QCOMPARE(b1.value("device_class").toString(), QStringLiteral("problem"));
        QCOMPARE(b1.value("state_topic").toString(), alarm1);
        QCOMPARE(b1.value("payload_on").toString(), QStringLiteral("ON"));
        QCOMPARE(b1.value("payload_off").toString(), QStringLiteral("OFF"));

        const QJsonObject dew = json(watcher.last(QStringLiteral("homeassistant/sensor/%1/dew_point/config").arg(id1)));
        QCOMPARE(dew.value("device_class").toString(), QStringLiteral("temperature"));
        QCOMPARE(dew.value("unit_of_measurement").toString(), QStringLiteral("\u00B0C"));
        QCOMPARE(dew.value("value_template").toString(), QStringLiteral("{{ value_json.dew_point }}"));
        QCOMPARE(json(watcher.last(QStringLiteral("homeassistant/sensor/%1/absolute_humidity/config").arg(id1)))
                     .value("device_class")
                     .toString(),
                 QStringLiteral("absolute_humidity"));
        const QJsonObject mixing =
            json(watcher.last(QStringLiteral("homeassistant/sensor/%1/mixing_ratio/config").arg(id1)));
        QVERIFY(!mixing.contains("device_class"));
        QCOMPARE(mixing.value("unit_of_measurement").toString(), QStringLiteral("g/kg"));
        for (const char *field : {"dew_point", "frost_point", "absolute_humidity", "mixing_ratio", "enthalpy"}) {
            for (const TMessage &m :
                 watcher.on(QStringLiteral("homeassistant/sensor/boiler-room/%1/config").arg(QLatin1String(field))))
                QVERIFY2(m.payload.isEmpty(), m.payload.constData());
        }

        for (const TMessage &m : watcher.messages()) {
            if (!m.topic.startsWith(QStringLiteral("homeassistant/")) || m.payload.isEmpty())
                continue;
            const QJsonObject origin = json(m.payload).value("origin").toObject();
            QCOMPARE(origin.value("name").toString(), QStringLiteral("Fenwire Monitor"));
            QVERIFY(!origin.value("sw_version").toString().isEmpty());
            QVERIFY(origin.value("support_url").toString().startsWith(QStringLiteral("https://")));
        }

        // Back within the limit by more than the hysteresis: OFF, retained.
        QVERIFY(sim.setReadings(1, 190, 453));
        QTRY_COMPARE_WITH_TIMEOUT(watcher.last(alarm1), QByteArray("OFF"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            json(watcher.last(QStringLiteral("fenwire/%1/state").arg(id1))).value("alarms").toArray().isEmpty(), kWaitMs);
    }

    // Two bridges, each on a line of its own whose adapter has the same
    // name (ttyUSB0), with devices at the same addresses, on one broker: an
    // identified transmitter goes by its model and serial number, wherever
    // it is plugged in; one that tells no serial number by its bridge, port
    // and address. Nothing collides, and the first bridges' identifiers
    // ("ttyUSB0_1") hold nothing retained.
    void twoBridgesOneBroker()
    {
        TBroker broker;
        QVERIFY2(broker.start(), qPrintable(broker.output()));
        QTemporaryDir dir;
        std::vector<std::unique_ptr<fwsim::Simulator>> lines;
        std::vector<std::unique_ptr<QProcess>> bridges;
        TSubscriber watcher;
        QVERIFY(watcher.connect(broker.port(), {QStringLiteral("fenwire/#"), QStringLiteral("homeassistant/#")}));
        for (int line = 1; line <= 2; ++line) {
            fwsim::Config transmitter = at(1, fwsim::DeviceKind::FWTH01, 200 + line);
            transmitter.serial = uint16_t(1000 * line);
            lines.push_back(std::make_unique<fwsim::Simulator>(
                std::vector<fwsim::Config>{transmitter, at(2, fwsim::DeviceKind::FWT01, -200 - line)}));
            QVERIFY(lines.back()->start());
            const QString adapter = dir.filePath(QStringLiteral("line%1/ttyUSB0").arg(line));
            QVERIFY(QDir().mkpath(QFileInfo(adapter).path()));
            QVERIFY(lines.back()->setLink(adapter));
            auto bridge = std::make_unique<QProcess>();
            bridge->start(QStringLiteral(RH_POLL_PATH),
                          {QStringLiteral("--port"), adapter, QStringLiteral("--address"), QStringLiteral("1,2"),
                           QStringLiteral("--interval"), QStringLiteral("0.5"), QStringLiteral("--mqtt"),
                           QStringLiteral("127.0.0.1:%1").arg(broker.port()), QStringLiteral("--mqtt-id"),
                           QStringLiteral("line%1").arg(line)});
            bridges.push_back(std::move(bridge));
        }
        const QStringList ids{QStringLiteral("FWTH-01_1000"), QStringLiteral("FWTH-01_2000"),
                              QStringLiteral("line1_ttyUSB0_2"), QStringLiteral("line2_ttyUSB0_2")};
        const QList<double> temperatures{20.1, 20.2, -20.1, -20.2};
        for (int i = 0; i < ids.size(); ++i) {
            const QString state = QStringLiteral("fenwire/%1/state").arg(ids.at(i));
            QTRY_VERIFY_WITH_TIMEOUT(watcher.on(state).size() >= 2, kWaitMs);
            for (const TMessage &m : watcher.on(state))
                QCOMPARE(json(m.payload).value("temperature").toDouble(), temperatures.at(i));
            const QJsonObject config =
                json(watcher.last(QStringLiteral("homeassistant/sensor/%1/temperature/config").arg(ids.at(i))));
            QCOMPARE(config.value("unique_id").toString(), QStringLiteral("fenwire_%1_temperature").arg(ids.at(i)));
        }
        for (const QString &old : {QStringLiteral("ttyUSB0_1"), QStringLiteral("ttyUSB0_2")}) {
            for (const TMessage &m : watcher.messages()) {
                if (m.topic.contains(QLatin1Char('/') + old + QLatin1Char('/')))
                    QVERIFY2(m.payload.isEmpty(), qPrintable(m.topic));
            }
        }
        for (auto &bridge : bridges) {
            bridge->kill();
            bridge->waitForFinished();
        }
    }

    // A device that stops answering goes offline; SIGTERM ends the bridge
    // with every device and the bridge offline.
    void availabilityFollowsTheDevices()
    {
        TwoDevices line;
        QVERIFY(line.start({QStringLiteral("fenwire/#")}));
        TBroker &broker = line.broker;
        fwsim::Simulator &sim = line.sim;
        TSubscriber &watcher = line.watcher;
        Bridge bridge(sim.devicePath(), broker.port());
        QTRY_COMPARE_WITH_TIMEOUT(watcher.last(QStringLiteral("fenwire/boiler-room/availability")),
                                  QByteArray("online"), kWaitMs);
        QVERIFY(sim.setFaultRate(2, fwsim::Fault::Silence, 1.0));
        QTRY_COMPARE_WITH_TIMEOUT(watcher.last(QStringLiteral("fenwire/boiler-room/availability")),
                                  QByteArray("offline"), kWaitMs);
        // The state comes through its queue, the availability at once.
        QTRY_COMPARE_WITH_TIMEOUT(json(watcher.last(QStringLiteral("fenwire/boiler-room/state"))).value("status").toInt(),
                                  300, kWaitMs);
        const QJsonObject failed = json(watcher.last(QStringLiteral("fenwire/boiler-room/state")));
        QCOMPARE(failed.value("cause").toString(), QStringLiteral("200 Device not responding"));

        ::kill(static_cast<pid_t>(bridge.process.processId()), SIGTERM);
        QVERIFY(bridge.process.waitForFinished(15000));
        QCOMPARE(bridge.process.exitStatus(), QProcess::NormalExit);
        // The transmitter has told its model and serial number: its identifier.
        const QString id1 = QStringLiteral("FWTH-01_12345");
        QTRY_COMPARE_WITH_TIMEOUT(watcher.last(QStringLiteral("fenwire/%1/availability").arg(id1)), QByteArray("offline"),
                                  kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.last(QStringLiteral("fenwire/bridge/line1/availability")),
                                  QByteArray("offline"), kWaitMs);
        const QString err = QString::fromUtf8(bridge.process.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("MQTT: ")), qPrintable(err));
    }

    // The broker stopped for 10 s and started again: the bridge keeps
    // polling, and every reading of those 10 s arrives once it is back, in
    // order, each with its own time.
    void brokerAwayAndBack()
    {
        TBroker broker;
        QVERIFY2(broker.start(), qPrintable(broker.output()));
        fwsim::Simulator sim(std::vector<fwsim::Config>{at(1, fwsim::DeviceKind::FWTH01, 215)});
        QVERIFY(sim.start());
        Bridge bridge(sim.devicePath(), broker.port(), {QStringLiteral("--no-discovery")});
        {
            TSubscriber first;
            QVERIFY(first.connect(broker.port(), {QStringLiteral("fenwire/+/state")}));
            QTRY_VERIFY_WITH_TIMEOUT(!first.messages().isEmpty(), kWaitMs);
        }
        broker.stop();
        const int before = sim.count(SF_MEASURE);
        QTest::qWait(10000);
        const int polledMeanwhile = sim.count(SF_MEASURE) - before;
        QVERIFY2(polledMeanwhile >= 15, qPrintable(QString::number(polledMeanwhile)));

        TSubscriber watcher(QStringLiteral("watcher"), true);
        QVERIFY2(broker.start(), qPrintable(broker.output()));
        QVERIFY(watcher.connect(broker.port(), {QStringLiteral("fenwire/+/state")}));
        // Every reading the bridge took while the broker was away.
        QTRY_VERIFY_WITH_TIMEOUT(watcher.messages().size() >= polledMeanwhile, 90000);
        bridge.process.kill();
        bridge.process.waitForFinished();
        QList<QDateTime> times;
        for (const TMessage &m : watcher.messages())
            times << QDateTime::fromString(json(m.payload).value("time").toString(), Qt::ISODateWithMs);
        for (int i = 1; i < times.size(); ++i)
            QVERIFY2(times.at(i) > times.at(i - 1), "in order, each with its own time");
        // Taken while the broker was away, not when it came back.
        QVERIFY(times.first().secsTo(times.last()) >= 9);
    }
};

QTEST_GUILESS_MAIN(TstRhPollMqtt)
#include "tst_rh_poll_mqtt.moc"
