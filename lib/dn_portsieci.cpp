#include "dn_portsieci.h"

#include <QtCore/QRegularExpression>

namespace {

constexpr char kSchemeSeparator[] = "://";
constexpr char kRawScheme[] = "tcp";
constexpr char kRfc2217Scheme[] = "rfc2217";
constexpr char kLatencyKey[] = "latency";
constexpr int kPortLowest = 1;
constexpr int kPortHighest = 65535;

void setError(QString *A_Error, const QString &text)
{
    if (A_Error)
        *A_Error = text;
}

// A host name as DNS allows it (letters, digits, hyphens, dots) or an IPv4
// address; IPv6 comes in brackets and is looked at apart.
bool plausibleHost(const QString &host)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,62})(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,62}))*\\.?$"));
    return host.size() <= 253 && name.match(host).hasMatch();
}

bool plausibleIpv6(const QString &host)
{
    static const QRegularExpression v6(QStringLiteral("^[0-9A-Fa-f:.]+$"));
    return host.contains(QLatin1Char(':')) && v6.match(host).hasMatch();
}

} // namespace

QString TNetPort::Endpoint() const
{
    const QString host = Host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(Host) : Host;
    return QStringLiteral("%1:%2").arg(host).arg(Port);
}

bool IsNetworkPortName(const QString &A_Name)
{
    return A_Name.trimmed().contains(QLatin1String(kSchemeSeparator));
}

std::optional<TNetPort> ParseNetworkPort(const QString &A_Name, QString *A_Error)
{
    const QString name = A_Name.trimmed();
    const qsizetype sep = name.indexOf(QLatin1String(kSchemeSeparator));
    if (sep < 0) {
        setError(A_Error, QStringLiteral("'%1' is no network port (tcp://HOST:PORT or rfc2217://HOST:PORT)").arg(name));
        return std::nullopt;
    }
    TNetPort p;
    const QString scheme = name.left(sep).toLower();
    if (scheme == QLatin1String(kRawScheme)) {
        p.Kind = TNetPortKind::Raw;
    } else if (scheme == QLatin1String(kRfc2217Scheme)) {
        p.Kind = TNetPortKind::Rfc2217;
    } else {
        setError(A_Error, QStringLiteral("unknown kind '%1://' in '%2' (use tcp:// or rfc2217://)")
                              .arg(name.left(sep), name));
        return std::nullopt;
    }
    const QString form = QStringLiteral("%1://HOST:PORT").arg(scheme);
    QString rest = name.mid(sep + 3);
    QString query;
    if (const qsizetype q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        query = rest.mid(q + 1);
        rest = rest.left(q);
    }
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    if (rest.isEmpty()) {
        setError(A_Error, QStringLiteral("no host in '%1' (%2)").arg(name, form));
        return std::nullopt;
    }
    if (rest.contains(QLatin1Char('/'))) {
        setError(A_Error, QStringLiteral("a path after the port in '%1' (%2)").arg(name, form));
        return std::nullopt;
    }
    if (rest.contains(QLatin1Char('@'))) {
        setError(A_Error, QStringLiteral("a user name in '%1': a serial device server takes none (%2)").arg(name, form));
        return std::nullopt;
    }
    QString host;
    QString portText;
    bool hasPort = false;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0) {
            setError(A_Error, QStringLiteral("an IPv6 address without its closing ']' in '%1'").arg(name));
            return std::nullopt;
        }
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (after.startsWith(QLatin1Char(':'))) {
            hasPort = true;
            portText = after.mid(1);
        } else if (!after.isEmpty()) {
            setError(A_Error, QStringLiteral("'%1' after the IPv6 address in '%2'").arg(after, name));
            return std::nullopt;
        }
        if (!plausibleIpv6(host)) {
            setError(A_Error, QStringLiteral("bad IPv6 address '%1' in '%2'").arg(host, name));
            return std::nullopt;
        }
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0) {
            if (rest.indexOf(QLatin1Char(':')) != colon) {
                setError(A_Error, QStringLiteral("an IPv6 address needs brackets in '%1' (%2://[ADDRESS]:PORT)")
                                      .arg(name, scheme));
                return std::nullopt;
            }
            hasPort = true;
            host = rest.left(colon);
            portText = rest.mid(colon + 1);
        } else {
            host = rest;
        }
        if (host.isEmpty()) {
            setError(A_Error, QStringLiteral("no host in '%1' (%2)").arg(name, form));
            return std::nullopt;
        }
        if (!plausibleHost(host)) {
            setError(A_Error, QStringLiteral("bad host name '%1' in '%2'").arg(host, name));
            return std::nullopt;
        }
    }
    if (!hasPort || portText.isEmpty()) {
        setError(A_Error, QStringLiteral("no port number in '%1' (%2)").arg(name, form));
        return std::nullopt;
    }
    bool ok = false;
    const int port = portText.toInt(&ok);
    if (!ok || port < kPortLowest || port > kPortHighest || portText.startsWith(QLatin1Char('+'))) {
        setError(A_Error, QStringLiteral("bad port number '%1' in '%2' (1 to 65535)").arg(portText, name));
        return std::nullopt;
    }
    p.Host = host;
    p.Port = static_cast<quint16>(port);
    if (!query.isEmpty()) {
        for (const QString &item : query.split(QLatin1Char('&'))) {
            const qsizetype eq = item.indexOf(QLatin1Char('='));
            const QString key = eq < 0 ? item : item.left(eq);
            const QString value = eq < 0 ? QString() : item.mid(eq + 1);
            if (key != QLatin1String(kLatencyKey)) {
                setError(A_Error, QStringLiteral("unknown option '%1' in '%2' (only ?latency=MS)").arg(item, name));
                return std::nullopt;
            }
            bool numeric = false;
            const int ms = value.toInt(&numeric);
            if (!numeric || ms < 0 || ms > kNetLatencyMaxMs || value.startsWith(QLatin1Char('+'))) {
                setError(A_Error, QStringLiteral("bad latency '%1' in '%2' (milliseconds, 0 to %3)")
                                      .arg(value, name)
                                      .arg(kNetLatencyMaxMs));
                return std::nullopt;
            }
            p.LatencyMs = ms;
        }
    }
    return p;
}

QString NetworkPortName(const TNetPort &A_Port)
{
    QString name = QStringLiteral("%1://%2")
                       .arg(QLatin1String(A_Port.Kind == TNetPortKind::Rfc2217 ? kRfc2217Scheme : kRawScheme),
                            A_Port.Endpoint());
    if (A_Port.LatencyMs != kNetLatencyDefaultMs)
        name += QStringLiteral("?%1=%2").arg(QLatin1String(kLatencyKey)).arg(A_Port.LatencyMs);
    return name;
}

QString NetworkPortHelp()
{
    return QStringLiteral("A serial device server: tcp://HOST:PORT (raw TCP, speed set at the server) or "
                          "rfc2217://HOST:PORT (speed, parity and stop bits set by this program); "
                          "?latency=MS adds to every reply wait (default %1 ms).")
        .arg(kNetLatencyDefaultMs);
}
