#include "dn_telnet.h"

namespace telnet {

namespace {

// Options we take in either direction; any other is refused.
bool wanted(uint8_t option, bool ours)
{
    if (option == kOptBinary || option == kOptSga)
        return true;
    // COM port control is ours to offer (WILL), the server's to accept.
    return ours && option == kOptComPort;
}

void append(QByteArray *out, uint8_t a, uint8_t b, uint8_t c)
{
    if (!out)
        return;
    out->append(static_cast<char>(a));
    out->append(static_cast<char>(b));
    out->append(static_cast<char>(c));
}

} // namespace

QByteArray EscapeData(const uint8_t *bytes, int count)
{
    QByteArray out;
    out.reserve(count + count / 8 + 1);
    for (int i = 0; i < count; ++i) {
        out.append(static_cast<char>(bytes[i]));
        if (bytes[i] == kIac)
            out.append(static_cast<char>(kIac));
    }
    return out;
}

QByteArray ComPortCommand(uint8_t command, const QByteArray &value)
{
    QByteArray out;
    out.append(static_cast<char>(kIac));
    out.append(static_cast<char>(kSb));
    out.append(static_cast<char>(kOptComPort));
    out.append(static_cast<char>(command));
    out.append(EscapeData(reinterpret_cast<const uint8_t *>(value.constData()), static_cast<int>(value.size())));
    out.append(static_cast<char>(kIac));
    out.append(static_cast<char>(kSe));
    return out;
}

QByteArray SetBaudrate(uint32_t baud)
{
    QByteArray v;
    v.append(static_cast<char>((baud >> 24) & 0xFF));
    v.append(static_cast<char>((baud >> 16) & 0xFF));
    v.append(static_cast<char>((baud >> 8) & 0xFF));
    v.append(static_cast<char>(baud & 0xFF));
    return ComPortCommand(kSetBaudrate, v);
}

QByteArray SetDatasize(uint8_t bits)
{
    return ComPortCommand(kSetDatasize, QByteArray(1, static_cast<char>(bits)));
}

QByteArray SetParity(uint8_t parity)
{
    return ComPortCommand(kSetParity, QByteArray(1, static_cast<char>(parity)));
}

QByteArray SetStopsize(uint8_t stop)
{
    return ComPortCommand(kSetStopsize, QByteArray(1, static_cast<char>(stop)));
}

QByteArray PurgeData(uint8_t what)
{
    return ComPortCommand(kPurgeData, QByteArray(1, static_cast<char>(what)));
}

TClient::TClient() = default;

QByteArray TClient::Start()
{
    QByteArray out;
    append(&out, kIac, kWill, kOptBinary);
    append(&out, kIac, kDo, kOptBinary);
    append(&out, kIac, kWill, kOptSga);
    append(&out, kIac, kDo, kOptSga);
    append(&out, kIac, kWill, kOptComPort);
    m_will[kOptBinary] = m_will[kOptSga] = m_will[kOptComPort] = 1;
    m_do[kOptBinary] = m_do[kOptSga] = 1;
    return out;
}

void TClient::Feed(const char *bytes, int count, QByteArray *data, QByteArray *reply)
{
    for (int i = 0; i < count; ++i) {
        const uint8_t b = static_cast<uint8_t>(bytes[i]);
        switch (m_state) {
        case State::Data:
            if (b == kIac)
                m_state = State::Iac;
            else if (data)
                data->append(static_cast<char>(b));
            break;
        case State::Iac:
            if (b == kIac) {
                if (data)
                    data->append(static_cast<char>(b));
                m_state = State::Data;
            } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
                m_verb = b;
                m_state = State::Verb;
            } else if (b == kSb) {
                m_state = State::Sb;
            } else {
                // NOP, go-ahead, a stray SE and the like carry nothing for a
                // serial line.
                m_state = State::Data;
            }
            break;
        case State::Verb:
            onVerb(m_verb, b, reply);
            m_state = State::Data;
            break;
        case State::Sb:
            m_sbOption = b;
            m_sb.clear();
            m_state = State::SbData;
            break;
        case State::SbData:
            if (b == kIac)
                m_state = State::SbIac;
            else if (m_sb.size() < kMaxSubnegotiation)
                m_sb.append(static_cast<char>(b));
            break;
        case State::SbIac:
            if (b == kIac) {
                if (m_sb.size() < kMaxSubnegotiation)
                    m_sb.append(static_cast<char>(b));
                m_state = State::SbData;
            } else if (b == kSe) {
                onSubnegotiation();
                m_state = State::Data;
            } else {
                // A command inside a subnegotiation ends it unfinished; the
                // byte is read again as the command it is.
                m_state = State::Iac;
                --i;
            }
            break;
        }
    }
}

void TClient::onVerb(uint8_t verb, uint8_t option, QByteArray *reply)
{
    switch (verb) {
    case kDo:
        if (option == kOptComPort) {
            m_comPortAccepted = true;
            m_comPortRefused = false;
        }
        if (wanted(option, true)) {
            if (m_will[option] != 1) {
                m_will[option] = 1;
                append(reply, kIac, kWill, option);
            }
        } else if (m_will[option] != -1) {
            m_will[option] = -1;
            append(reply, kIac, kWont, option);
        }
        break;
    case kDont:
        if (option == kOptComPort) {
            m_comPortRefused = true;
            m_comPortAccepted = false;
        }
        // Only an option in force is answered when it ends; one never
        // enabled is off already.
        if (m_will[option] == 1)
            append(reply, kIac, kWont, option);
        m_will[option] = -1;
        break;
    case kWill:
        if (wanted(option, false)) {
            if (m_do[option] != 1) {
                m_do[option] = 1;
                append(reply, kIac, kDo, option);
            }
        } else if (m_do[option] != -1) {
            m_do[option] = -1;
            append(reply, kIac, kDont, option);
        }
        break;
    case kWont:
        if (m_do[option] == 1)
            append(reply, kIac, kDont, option);
        m_do[option] = -1;
        break;
    default: break;
    }
}

void TClient::onSubnegotiation()
{
    if (m_sbOption != kOptComPort || m_sb.isEmpty())
        return;
    const uint8_t code = static_cast<uint8_t>(m_sb.at(0));
    if (code <= kServerOffset || code > kServerOffset + kLastCommand)
        return;
    const uint8_t command = static_cast<uint8_t>(code - kServerOffset);
    ++m_answers[command];
    if (m_pending[command] > 0)
        --m_pending[command];
    if (command == kSetBaudrate && m_sb.size() >= 5) {
        m_answeredBaud = (uint32_t(uint8_t(m_sb.at(1))) << 24) | (uint32_t(uint8_t(m_sb.at(2))) << 16)
            | (uint32_t(uint8_t(m_sb.at(3))) << 8) | uint32_t(uint8_t(m_sb.at(4)));
    }
}

void TClient::Sent(uint8_t command)
{
    if (command <= kLastCommand)
        ++m_pending[command];
}

int TClient::Pending(uint8_t command) const
{
    return command <= kLastCommand ? m_pending[command] : 0;
}

int TClient::SettingsPending() const
{
    return m_pending[kSetBaudrate] + m_pending[kSetDatasize] + m_pending[kSetParity] + m_pending[kSetStopsize];
}

void TClient::ForgetPending()
{
    m_pending.fill(0);
}

int TClient::Answers(uint8_t command) const
{
    return command <= kLastCommand ? m_answers[command] : 0;
}

} // namespace telnet
