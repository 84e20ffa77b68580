// The signals the monitor and rh_poll take: a real signal raised in the
// process reaches the event loop, a loop without one can ask, and the
// handlers found before come back when the object goes.
#include "dn_sygnaly.h"

#include <QtTest/QtTest>

#include <csignal>

Q_DECLARE_METATYPE(TSygnaly::TWywolania)

namespace {

volatile std::sig_atomic_t g_ownHandlerRan = 0;

void ownHandler(int)
{
    g_ownHandlerRan = 1;
}

struct sigaction current(int signal)
{
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now;
}

// A handler of the test's own in place of the default, so that a signal
// that reaches it shows and nothing ends the test.
class OwnHandler
{
public:
    explicit OwnHandler(int signal)
        : m_signal(signal)
    {
        struct sigaction sa {};
        sa.sa_handler = ownHandler;
        sigemptyset(&sa.sa_mask);
        ::sigaction(m_signal, &sa, &m_before);
        g_ownHandlerRan = 0;
    }
    ~OwnHandler() { ::sigaction(m_signal, &m_before, nullptr); }

private:
    int m_signal;
    struct sigaction m_before {};
};

} // namespace

class TstSygnaly : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endingSignals()
    {
        const std::vector<int> expected{SIGTERM, SIGINT, SIGHUP};
        QVERIFY(TSygnaly::SygnalyKonca() == expected);
    }

    // Each signal of the ending set, raised for real, reaches the event loop
    // with its number; the program's own handler does not run meanwhile.
    void signalReachesTheEventLoop_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalReachesTheEventLoop()
    {
        QFETCH(int, signal);
        OwnHandler own(signal);
        TSygnaly sygnaly(TSygnaly::SygnalyKonca());
        QVERIFY(sygnaly.Czynne());
        QVERIFY(!sygnaly.Nadszedl());
        QSignalSpy spy(&sygnaly, &TSygnaly::Odebrano);
        QCOMPARE(::raise(signal), 0);
        // A loop that never returns to the event loop sees it at once.
        QVERIFY(sygnaly.Nadszedl());
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), signal);
        QCOMPARE(int(g_ownHandlerRan), 0);
    }

    // The handler found before comes back, with its flags: after the object
    // goes, the signal reaches it again.
    void previousHandlerComesBack()
    {
        OwnHandler own(SIGHUP);
        {
            TSygnaly sygnaly({SIGHUP});
            QVERIFY(sygnaly.Czynne());
            QVERIFY(current(SIGHUP).sa_handler != ownHandler);
        }
        QVERIFY(current(SIGHUP).sa_handler == ownHandler);
        QCOMPARE(::raise(SIGHUP), 0);
        QCOMPARE(int(g_ownHandlerRan), 1);
    }

    // The monitor and the bridge let a blocking call go on; find cuts its
    // wait short.
    void blockingCalls_data()
    {
        QTest::addColumn<TSygnaly::TWywolania>("calls");
        QTest::addColumn<bool>("restarted");
        QTest::newRow("restarted") << TSygnaly::TWywolania::Wznawiane << true;
        QTest::newRow("cut short") << TSygnaly::TWywolania::Przerywane << false;
    }
    void blockingCalls()
    {
        QFETCH(TSygnaly::TWywolania, calls);
        QFETCH(bool, restarted);
        OwnHandler own(SIGINT);
        TSygnaly sygnaly({SIGINT}, calls);
        QVERIFY(sygnaly.Czynne());
        QCOMPARE((current(SIGINT).sa_flags & SA_RESTART) != 0, restarted);
    }

    // One at a time: a second object takes nothing and leaves the first
    // one's handlers in place.
    void oneAtATime()
    {
        OwnHandler own(SIGTERM);
        TSygnaly first({SIGTERM});
        QVERIFY(first.Czynne());
        const auto handler = current(SIGTERM).sa_handler;
        {
            TSygnaly second({SIGTERM});
            QVERIFY(!second.Czynne());
            QVERIFY(!second.Nadszedl());
        }
        QVERIFY(current(SIGTERM).sa_handler == handler);
        QSignalSpy spy(&first, &TSygnaly::Odebrano);
        QCOMPARE(::raise(SIGTERM), 0);
        QVERIFY(spy.wait(5000));
    }

    // Signals that come faster than the loop reads them are told once a
    // read, and the handler never blocks on a full socket.
    void floodDoesNotHang()
    {
        OwnHandler own(SIGTERM);
        TSygnaly sygnaly({SIGTERM});
        QVERIFY(sygnaly.Czynne());
        QSignalSpy spy(&sygnaly, &TSygnaly::Odebrano);
        // More bytes than a local socket pair holds by default.
        constexpr int kRaised = 300000;
        int failed = 0;
        for (int i = 0; i < kRaised; ++i)
            failed += ::raise(SIGTERM) != 0;
        QCOMPARE(failed, 0);
        QVERIFY(spy.wait(5000));
        QCOMPARE(int(g_ownHandlerRan), 0);
    }
};

QTEST_GUILESS_MAIN(TstSygnaly)
#include "tst_sygnaly.moc"
