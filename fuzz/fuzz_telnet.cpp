// What a serial device server sends us over RFC 2217: any bytes (a server
// of another kind, a broken one, line noise inside the data) cut anywhere
// by TCP. The data bytes that come out must be the same however the stream
// was cut, the answers we owe must be well formed and never grow without
// bound, and data escaped by us must come back unchanged through a client.
// The network port's name is read from the same input too: refused with
// words, or a port that writes back as the same port.
//
// Script: u8 where the stream is cut in two; the rest is the stream, and
// also the name (as Latin-1).
#include "fuzz_checks.h"
#include "line_script.h"

#include "dn_portsieci.h"
#include "dn_telnet.h"

namespace {

struct Fed
{
    QByteArray data;
    QByteArray reply;
};

Fed feed(const QByteArray &stream, qsizetype cut)
{
    telnet::TClient c;
    c.Start();
    Fed f;
    c.Feed(stream.constData(), int(cut), &f.data, &f.reply);
    c.Feed(stream.constData() + cut, int(stream.size() - cut), &f.data, &f.reply);
    return f;
}

// Every answer is IAC, a verb and an option: three bytes each.
bool wellFormedReplies(const QByteArray &reply)
{
    if (reply.size() % 3 != 0)
        return false;
    for (qsizetype i = 0; i < reply.size(); i += 3) {
        const uint8_t verb = uint8_t(reply[i + 1]);
        if (uint8_t(reply[i]) != telnet::kIac || verb < telnet::kWill || verb > telnet::kDont)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    LineScript script(data, size);
    const int split = script.u8();
    const QByteArray stream = script.rest();
    const qsizetype at = std::min<qsizetype>(split, stream.size());

    const Fed whole = feed(stream, 0);
    const Fed cut = feed(stream, at);
    FUZZ_CHECK(whole.data == cut.data && whole.reply == cut.reply,
               QStringLiteral("a cut at %1 changes what comes out").arg(at));
    FUZZ_CHECK(whole.data.size() <= stream.size(), QStringLiteral("more data than bytes"));
    FUZZ_CHECK(wellFormedReplies(whole.reply), QStringLiteral("answers %1").arg(Hex(whole.reply)));
    // One answer at most per option and direction changed: 256 options,
    // two directions, on and off.
    FUZZ_CHECK(whole.reply.size() <= 3 * 256 * 4, QStringLiteral("answers without bound"));

    // What we send as data comes back as the same data.
    const QByteArray escaped =
        telnet::EscapeData(reinterpret_cast<const uint8_t *>(stream.constData()), int(stream.size()));
    telnet::TClient echo;
    QByteArray back;
    echo.Feed(escaped.constData(), int(escaped.size()), &back, nullptr);
    FUZZ_CHECK(back == stream, QStringLiteral("escaped %1 came back as %2").arg(Hex(stream), Hex(back)));

    QString why;
    const QString name = QString::fromLatin1(stream);
    if (const std::optional<TNetPort> port = ParseNetworkPort(name, &why)) {
        FUZZ_CHECK(port->Port >= 1 && !port->Host.isEmpty() && port->LatencyMs >= 0
                       && port->LatencyMs <= kNetLatencyMaxMs,
                   QStringLiteral("port from %1").arg(name));
        const std::optional<TNetPort> again = ParseNetworkPort(NetworkPortName(*port));
        FUZZ_CHECK(again && again->Host == port->Host && again->Port == port->Port && again->Kind == port->Kind
                       && again->LatencyMs == port->LatencyMs,
                   QStringLiteral("%1 does not read back").arg(NetworkPortName(*port)));
    } else {
        FUZZ_CHECK(!why.isEmpty(), QStringLiteral("refused without words: %1").arg(name));
    }
    return 0;
}
