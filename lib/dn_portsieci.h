// Serial lines reached over the network: a serial device server (a Moxa
// NPort, a USR-TCP232, ser2net) carries the bytes of one RS-485 line over
// TCP. Wherever a port is named, one of these names may stand for a device:
//
//   tcp://HOST:PORT[?latency=MS]      raw TCP; the server's serial settings
//                                     are fixed at the server
//   rfc2217://HOST:PORT[?latency=MS]  Telnet with COM port control: speed,
//                                     parity and stop bits set by us
//
// No widgets: the port layer, the tools and the windows share the parsing
// and its words.
#pragma once

#include <QtCore/QString>
#include <optional>

enum class TNetPortKind { Raw, Rfc2217 };

// What a LAN gateway adds to a reply: its own buffering (a server sends what
// the line gave after a short quiet time of its own, typically a few
// character times up to 20 ms) and the network's round trip. 50 ms covers
// that with room, and is small against the link's reply waits.
constexpr int kNetLatencyDefaultMs = 50;
// More than any link could need; a larger number is a typing error.
constexpr int kNetLatencyMaxMs = 10000;

struct TNetPort
{
    TNetPortKind Kind = TNetPortKind::Raw;
    QString Host;     // a name or an address; IPv6 without its brackets
    quint16 Port = 0; // the server's TCP port
    int LatencyMs = kNetLatencyDefaultMs;

    // "HOST:PORT", "[::1]:4001", as the user's words name the server.
    QString Endpoint() const;
};

// Whether A_Name is meant as a network port (it has a scheme "xxx://"),
// right or wrong: such a name is never a device path.
bool IsNetworkPortName(const QString &A_Name);

// The network port A_Name names; nullopt with *A_Error (when given) saying,
// in words, which part is wrong: "unknown kind 'udp://' (use tcp:// or
// rfc2217://)", "no port number in 'tcp://gw1' (tcp://HOST:PORT)", ...
std::optional<TNetPort> ParseNetworkPort(const QString &A_Name, QString *A_Error = nullptr);

// The name back from its parts, in the form ParseNetworkPort reads; the
// latency is written only when it is not the default.
QString NetworkPortName(const TNetPort &A_Port);

// A sentence for the user on the kinds and the latency, for help texts.
QString NetworkPortHelp();
