// One measurement exchange through a serial device server (Debian's
// ser2net, started here on a free loopback port) in front of the simulator
// on a 9600 baud line with its wire time and a 5 ms turnaround, against a
// bare socket client through the same server in the same run: the client
// sends the same request (TCP_NODELAY) and reads the 13 bytes of the reply,
// nothing else. Blocks of the two alternate, so a drift of the machine
// falls on both. Raw TCP and RFC 2217.
//
// Run by hand: build/bench/bench_net [count]
#include "dn_comport.h"
#include "dn_thr_trans_rh.h"
#include "dn_tools.h"
#include "fenwire_sim.h"
#include "ser2net_server.h"

#include <QtCore/QCoreApplication>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBitsPerChar = 11;
constexpr int kRequestChars = 7;
constexpr int kReplyChars = 13;
constexpr int kLineBaud = 9600;
constexpr int kTurnaroundMs = 5;
constexpr int kBlocks = 4;
// A reply later than this is lost to the bare client (and counted).
constexpr int kBareReplyWaitMs = 1000;
// ser2net's Telnet opening, let pass before the bare client's first request.
constexpr int kOpeningDrainMs = 300;

double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double wireMs(int chars)
{
    return chars * kBitsPerChar * 1000.0 / kLineBaud;
}

// The measurement request to address 1 as the link sends it.
const uint8_t kRequest[kRequestChars] = {0x01, 0x46, 0x00, 0x00, 0x07, 0x4D, 0x4A};

class BareClient
{
public:
    explicit BareClient(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        // Whatever the server says first (Telnet's opening) is not a reply.
        char junk[256];
        pollfd p{m_fd, POLLIN, 0};
        while (::poll(&p, 1, kOpeningDrainMs) > 0 && ::recv(m_fd, junk, sizeof junk, 0) > 0) {
        }
    }
    ~BareClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

    bool exchange()
    {
        if (::send(m_fd, kRequest, sizeof kRequest, 0) != ssize_t(sizeof kRequest))
            return false;
        int got = 0;
        char buf[64];
        pollfd p{m_fd, POLLIN, 0};
        while (got < kReplyChars) {
            if (::poll(&p, 1, kBareReplyWaitMs) <= 0)
                return false;
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            got += int(n);
        }
        return true;
    }

private:
    int m_fd = -1;
};

struct Figures
{
    std::vector<double> wall;
    int failures = 0;
    double pct(double p)
    {
        std::sort(wall.begin(), wall.end());
        return wall.empty() ? 0 : wall[std::min(wall.size() - 1, size_t(p * wall.size()))];
    }
};

void measure(Ser2net::Kind kind, const char *name, int count)
{
    fwsim::Config config;
    config.curve = false;
    config.charTime = true;
    config.turnaroundMs = kTurnaroundMs;
    fwsim::Simulator sim(config);
    if (!sim.start()) {
        std::printf("%s: the simulator did not start\n", name);
        return;
    }
    Ser2net server(kind, sim.devicePath());
    if (!server.start()) {
        std::printf("%s: ser2net did not start\n", name);
        return;
    }
    TApdComPort port(1);
    port.SetDeviceName(server.url());
    Figures program;
    Figures bare;
    const int perBlock = std::max(1, count / kBlocks);
    for (int block = 0; block < kBlocks; ++block) {
        TRH_Parametry_Biezace d;
        int status = 0;
        GetCurrentMeasure(1, &port, status, d); // opens the connection: not measured
        for (int i = 0; i < perBlock; ++i) {
            const double t0 = nowMs();
            GetCurrentMeasure(1, &port, status, d);
            program.wall.push_back(nowMs() - t0);
            if (status != ST_OK)
                ++program.failures;
        }
        port.SetOpen(false);
        // The server lets the next client in once it has seen the close.
        QTest::qWait(100);
        BareClient client(server.port());
        if (!client.ok()) {
            std::printf("%s: the bare client could not connect\n", name);
            return;
        }
        for (int i = 0; i < perBlock; ++i) {
            const double t0 = nowMs();
            const bool ok = client.exchange();
            bare.wall.push_back(nowMs() - t0);
            if (!ok)
                ++bare.failures;
        }
    }
    const double floor = wireMs(kRequestChars) + kTurnaroundMs + wireMs(kReplyChars);
    const double pm = program.pct(0.5);
    const double bm = bare.pct(0.5);
    std::printf("%s (%zu exchanges each, %d / %d failed)\n", name, program.wall.size(), program.failures,
                bare.failures);
    std::printf("  program:     median %.1f ms, 99th percentile %.1f ms\n", pm, program.pct(0.99));
    std::printf("  bare client: median %.1f ms, 99th percentile %.1f ms\n", bm, bare.pct(0.99));
    std::printf("  program / bare client: median %.3f x (goal 1.05 x); line floor %.1f ms (request %.1f + "
                "turnaround %d + reply %.1f)\n",
                bm > 0 ? pm / bm : 0.0, floor, wireMs(kRequestChars), kTurnaroundMs, wireMs(kReplyChars));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(kBlocks, std::atoi(argv[1])) : 200;
    measure(Ser2net::Raw, "ser2net raw TCP, 9600 8N2 line, 5 ms turnaround", count);
    measure(Ser2net::Rfc2217, "ser2net RFC 2217, 9600 8N2 line, 5 ms turnaround", count);
    return 0;
}
