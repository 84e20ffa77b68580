// The network port's pure parts: its name and the Telnet / RFC 2217 codec,
// byte for byte. The byte values come from RFC 854 (IAC 255, SB 250, SE 240,
// WILL 251, WONT 252, DO 253, DONT 254), RFC 856 (BINARY 0), RFC 858 (SGA 3)
// and RFC 2217 (COM-PORT-OPTION 44; SET-BAUDRATE 1, SET-DATASIZE 2,
// SET-PARITY 3, SET-STOPSIZE 4, PURGE-DATA 12; the server's answers +100).
#include "dn_portsieci.h"
#include "dn_telnet.h"

#include <QtTest/QtTest>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

} // namespace

class TstNetCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void portNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("rfc2217");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("latency");
        QTest::newRow("raw TCP, default latency") << "tcp://gw1:4001" << false << "gw1" << 4001 << kNetLatencyDefaultMs;
        QTest::newRow("RFC 2217 by address") << "rfc2217://192.168.1.20:950" << true << "192.168.1.20" << 950
                                             << kNetLatencyDefaultMs;
        QTest::newRow("kind in capitals") << "RFC2217://gw1:4001" << true << "gw1" << 4001 << kNetLatencyDefaultMs;
        QTest::newRow("latency given") << "tcp://gw1:4001?latency=250" << false << "gw1" << 4001 << 250;
        QTest::newRow("latency zero") << "rfc2217://gw1:4001?latency=0" << true << "gw1" << 4001 << 0;
        QTest::newRow("IPv6 in brackets") << "tcp://[::1]:4001" << false << "::1" << 4001 << kNetLatencyDefaultMs;
        QTest::newRow("fully qualified name") << "tcp://nport-3.plant.example:4001" << false
                                              << "nport-3.plant.example" << 4001 << kNetLatencyDefaultMs;
    }
    void portNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, rfc2217);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(int, latency);
        QVERIFY(IsNetworkPortName(name));
        QString error;
        const std::optional<TNetPort> p = ParseNetworkPort(name, &error);
        QVERIFY2(p, qPrintable(error));
        QCOMPARE(p->Kind == TNetPortKind::Rfc2217, rfc2217);
        QCOMPARE(p->Host, host);
        QCOMPARE(int(p->Port), port);
        QCOMPARE(p->LatencyMs, latency);
        // Written back, the name reads as the same port.
        const std::optional<TNetPort> again = ParseNetworkPort(NetworkPortName(*p));
        QVERIFY(again);
        QCOMPARE(again->Host, host);
        QCOMPARE(again->LatencyMs, latency);
    }

    // Each row changes one thing in a good name; the words name that thing.
    void badPortNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("words");
        QTest::newRow("unknown kind") << "udp://gw1:4001" << "unknown kind 'udp://'";
        QTest::newRow("no port number") << "tcp://gw1" << "no port number";
        QTest::newRow("empty port number") << "tcp://gw1:" << "no port number";
        QTest::newRow("port 0") << "tcp://gw1:0" << "bad port number '0'";
        QTest::newRow("port above 65535") << "tcp://gw1:65536" << "bad port number '65536'";
        QTest::newRow("port not a number") << "tcp://gw1:http" << "bad port number 'http'";
        QTest::newRow("no host") << "tcp://:4001" << "no host";
        QTest::newRow("nothing after the kind") << "rfc2217://" << "no host";
        QTest::newRow("blank in the host") << "tcp://gw 1:4001" << "bad host name 'gw 1'";
        QTest::newRow("IPv6 without brackets") << "tcp://::1:4001" << "needs brackets";
        QTest::newRow("IPv6 bracket not closed") << "tcp://[::1:4001" << "closing ']'";
        QTest::newRow("a path") << "tcp://gw1:4001/dev/ttyS0" << "a path after the port";
        QTest::newRow("a user") << "tcp://me@gw1:4001" << "a user name";
        QTest::newRow("latency not a number") << "tcp://gw1:4001?latency=fast" << "bad latency 'fast'";
        QTest::newRow("latency negative") << "tcp://gw1:4001?latency=-5" << "bad latency '-5'";
        QTest::newRow("latency too large") << "tcp://gw1:4001?latency=10001" << "bad latency '10001'";
        QTest::newRow("unknown option") << "tcp://gw1:4001?baud=9600" << "unknown option 'baud=9600'";
    }
    void badPortNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, words);
        QVERIFY(IsNetworkPortName(name));
        QString error;
        QVERIFY(!ParseNetworkPort(name, &error));
        QVERIFY2(error.contains(words), qPrintable(error));
    }

    void deviceNamesAreNotNetworkPorts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("a device node") << "/dev/ttyUSB0";
        QTest::newRow("a by-id link") << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
        QTest::newRow("a COM name") << "COM3";
    }
    void deviceNamesAreNotNetworkPorts()
    {
        QFETCH(QString, name);
        QVERIFY(!IsNetworkPortName(name));
    }

    // Data bytes 0xFF are doubled inside the telnet stream; nothing else is.
    void escapeData_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("no IAC") << hex("01460000074d4a") << hex("01460000074d4a");
        QTest::newRow("-0.1 degrees: FF FF") << hex("0146000d01c5ffff0000") << hex("0146000d01c5ffffffff0000");
        QTest::newRow("IAC last") << hex("00ff") << hex("00ffff");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void escapeData()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, wire);
        QCOMPARE(telnet::EscapeData(reinterpret_cast<const uint8_t *>(data.constData()), int(data.size())), wire);
        // And back: the client takes the doubled byte as one data byte.
        telnet::TClient c;
        QByteArray back;
        c.Feed(wire.constData(), int(wire.size()), &back, nullptr);
        QCOMPARE(back, data);
    }

    void comPortCommands_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("SET-BAUDRATE 9600") << telnet::SetBaudrate(9600) << hex("fffa2c0100002580fff0");
        QTest::newRow("SET-BAUDRATE 19200") << telnet::SetBaudrate(19200) << hex("fffa2c0100004b00fff0");
        QTest::newRow("SET-DATASIZE 8") << telnet::SetDatasize(8) << hex("fffa2c0208fff0");
        QTest::newRow("SET-PARITY odd") << telnet::SetParity(telnet::kParityOdd) << hex("fffa2c0302fff0");
        QTest::newRow("SET-STOPSIZE 2") << telnet::SetStopsize(telnet::kStopTwo) << hex("fffa2c0402fff0");
        QTest::newRow("PURGE-DATA receive") << telnet::PurgeData(telnet::kPurgeReceive) << hex("fffa2c0c01fff0");
        // A value byte 0xFF is doubled inside the subnegotiation too.
        QTest::newRow("SET-BAUDRATE with an FF byte") << telnet::SetBaudrate(0x0000FF00) << hex("fffa2c010000ffff00fff0");
    }
    void comPortCommands()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, wire);
        QCOMPARE(command.toHex(' '), wire.toHex(' '));
    }

    // ser2net's opening, as it sent it to a client on this machine, cut at
    // every place: the answers owed and the data bytes do not depend on
    // where TCP split the stream.
    void splitNegotiation_data()
    {
        QTest::addColumn<int>("cut");
        // WILL SGA, DO SGA, WILL ECHO, DONT ECHO, DO BINARY, WILL BINARY,
        // DO COM-PORT, answer to SET-BAUDRATE (19200) with an FF inside the
        // stream's data, then data "01 FF 02".
        for (int cut = 0; cut <= 34; ++cut)
            QTest::newRow(qPrintable(QStringLiteral("cut after byte %1").arg(cut))) << cut;
    }
    void splitNegotiation()
    {
        QFETCH(int, cut);
        const QByteArray stream = hex("fffb03fffd03fffb01fffe01fffd00fffb00fffd2c"
                                      "fffa2c6500004b00fff0"
                                      "01ffff02");
        QVERIFY(cut <= stream.size());
        telnet::TClient c;
        const QByteArray start = c.Start();
        // We opened with WILL/DO BINARY, WILL/DO SGA and WILL COM-PORT.
        QCOMPARE(start.toHex(' '), hex("fffb00fffd00fffb03fffd03fffb2c").toHex(' '));
        c.Sent(telnet::kSetBaudrate);
        QByteArray data;
        QByteArray reply;
        c.Feed(stream.constData(), cut, &data, &reply);
        c.Feed(stream.constData() + cut, int(stream.size()) - cut, &data, &reply);
        QCOMPARE(data.toHex(' '), hex("01ff02").toHex(' '));
        // Only ECHO is refused; what we asked for already is not asked again.
        QCOMPARE(reply.toHex(' '), hex("fffe01").toHex(' '));
        QVERIFY(c.ComPortAccepted());
        QCOMPARE(c.AnsweredBaud(), 19200u);
        QCOMPARE(c.Pending(telnet::kSetBaudrate), 0);
    }

    // Answers are counted per command: one outstanding speed is owed
    // until its own answer comes, whatever else the server answers.
    void answersCountedPerCommand()
    {
        telnet::TClient c;
        c.Start();
        c.Sent(telnet::kSetBaudrate);
        c.Sent(telnet::kSetParity);
        QCOMPARE(c.SettingsPending(), 2);
        const QByteArray parityAnswer = hex("fffa2c6702fff0");
        c.Feed(parityAnswer.constData(), int(parityAnswer.size()), nullptr, nullptr);
        QCOMPARE(c.SettingsPending(), 1);
        QCOMPARE(c.Pending(telnet::kSetBaudrate), 1);
        // A PURGE-DATA answer is not a setting.
        const QByteArray purgeAnswer = hex("fffa2c7001fff0");
        c.Feed(purgeAnswer.constData(), int(purgeAnswer.size()), nullptr, nullptr);
        QCOMPARE(c.SettingsPending(), 1);
        c.ForgetPending();
        QCOMPARE(c.SettingsPending(), 0);
    }

    // A server that refuses COM port control says DONT; one that offers an
    // option we did not ask for is refused once, not in a loop.
    void refusals()
    {
        telnet::TClient c;
        c.Start();
        QByteArray reply;
        const QByteArray dont = hex("fffe2c");
        c.Feed(dont.constData(), int(dont.size()), nullptr, &reply);
        QVERIFY(c.ComPortRefused());
        QVERIFY(!c.ComPortAccepted());
        QCOMPARE(reply.toHex(' '), hex("fffc2c").toHex(' '));
        reply.clear();
        const QByteArray willEchoTwice = hex("fffb01fffb01");
        c.Feed(willEchoTwice.constData(), int(willEchoTwice.size()), nullptr, &reply);
        QCOMPARE(reply.toHex(' '), hex("fffe01").toHex(' '));
    }

    // A subnegotiation without end keeps no more than its bound, and the
    // stream goes on after it.
    void longSubnegotiationIsBounded()
    {
        telnet::TClient c;
        QByteArray stream = hex("fffa2c65");
        stream += QByteArray(10000, '\x01');
        stream += hex("fff0");
        stream += hex("0102");
        QByteArray data;
        c.Feed(stream.constData(), int(stream.size()), &data, nullptr);
        QCOMPARE(data, hex("0102"));
    }
};

QTEST_GUILESS_MAIN(TstNetCodec)
#include "tst_net_codec.moc"
