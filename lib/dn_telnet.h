// Telnet with COM port control (RFC 854/856 and RFC 2217), the client's
// side, as bytes in and bytes out: no socket, no clock. The port layer
// feeds it what the server sends and writes what it gives; tests and the
// fuzzer drive it alone.
#pragma once

#include <QtCore/QByteArray>
#include <array>
#include <cstdint>

namespace telnet {

// Commands (RFC 854).
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

// Options.
constexpr uint8_t kOptBinary = 0;    // RFC 856: eight-bit data, no CR/NUL stuffing
constexpr uint8_t kOptSga = 3;       // RFC 858: no go-aheads
constexpr uint8_t kOptComPort = 44;  // RFC 2217

// COM port control commands, client to server; the server answers a
// command with the same number plus kServerOffset and the value in force.
constexpr uint8_t kSetBaudrate = 1;
constexpr uint8_t kSetDatasize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopsize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kPurgeData = 12;
constexpr uint8_t kServerOffset = 100;
constexpr uint8_t kLastCommand = kPurgeData;

// Values of SET-PARITY and SET-STOPSIZE.
constexpr uint8_t kParityNone = 1;
constexpr uint8_t kParityOdd = 2;
constexpr uint8_t kParityEven = 3;
constexpr uint8_t kParityMark = 4;
constexpr uint8_t kParitySpace = 5;
constexpr uint8_t kStopOne = 1;
constexpr uint8_t kStopTwo = 2;
// PURGE-DATA: what the server throws away.
constexpr uint8_t kPurgeReceive = 1;  // what it received from the line and holds for us
constexpr uint8_t kPurgeTransmit = 2; // what it holds to send on the line
constexpr uint8_t kPurgeBoth = 3;

// A subnegotiation longer than any COM port answer is noise: its bytes past
// this are dropped rather than kept without bound.
constexpr int kMaxSubnegotiation = 64;

// Data bytes as they go inside the telnet stream: each IAC doubled.
QByteArray EscapeData(const uint8_t *bytes, int count);

// IAC SB COM-PORT-OPTION command value IAC SE, the value's IACs doubled.
QByteArray ComPortCommand(uint8_t command, const QByteArray &value);
QByteArray SetBaudrate(uint32_t baud); // four bytes, most significant first
QByteArray SetDatasize(uint8_t bits);
QByteArray SetParity(uint8_t parity);
QByteArray SetStopsize(uint8_t stop);
QByteArray PurgeData(uint8_t what);

// The client's side of one connection: what to send first, and for every
// piece the server sends, the data bytes in it and the answers owed to the
// server's negotiation. The server's COM port answers are counted, so the
// port layer can wait until a setting is in force.
class TClient
{
public:
    TClient();

    // Opens the negotiation: binary both ways, no go-aheads, and COM port
    // control offered by us.
    QByteArray Start();

    // Takes what the server sent (any piece of the stream, split anywhere):
    // appends the data bytes to *data and the negotiation answers we owe to
    // *reply.
    void Feed(const char *bytes, int count, QByteArray *data, QByteArray *reply);

    // Counts a COM port command sent (one of the Set... above), so that its
    // answer is waited for.
    void Sent(uint8_t command);
    // Commands sent whose answer has not come.
    int Pending(uint8_t command) const;
    // Commands of the line's settings (speed, data size, parity, stop size)
    // still unanswered.
    int SettingsPending() const;
    // Forgets what is owed: a server that will not answer is not waited for
    // again.
    void ForgetPending();

    // The server agreed to COM port control (DO COM-PORT-OPTION), or refused
    // it (DONT); neither while it has not said.
    bool ComPortAccepted() const { return m_comPortAccepted; }
    bool ComPortRefused() const { return m_comPortRefused; }
    // The last value the server answered SET-BAUDRATE with; 0 before any.
    uint32_t AnsweredBaud() const { return m_answeredBaud; }
    // Subnegotiations seen, for tests: COM port answers counted by command.
    int Answers(uint8_t command) const;

private:
    enum class State { Data, Iac, Verb, Sb, SbData, SbIac };
    void onVerb(uint8_t verb, uint8_t option, QByteArray *reply);
    void onSubnegotiation();

    State m_state = State::Data;
    uint8_t m_verb = 0;
    uint8_t m_sbOption = 0;
    QByteArray m_sb;
    // What we have said for each option, so that we answer a request only
    // when it changes something (RFC 854's rule against negotiation loops).
    std::array<int8_t, 256> m_will{}; // 1 WILL said, -1 WONT said, 0 nothing
    std::array<int8_t, 256> m_do{};   // 1 DO said, -1 DONT said, 0 nothing
    bool m_comPortAccepted = false;
    bool m_comPortRefused = false;
    uint32_t m_answeredBaud = 0;
    std::array<int, kLastCommand + 1> m_pending{};
    std::array<int, kLastCommand + 1> m_answers{};
};

} // namespace telnet
