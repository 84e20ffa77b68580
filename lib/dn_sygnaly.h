// Signals from outside, taken to the event loop: a service manager's SIGTERM,
// Ctrl+C in a terminal, a terminal that closed. A signal handler may do
// almost nothing safely, so ours only notes the signal and writes its number
// to one end of a socket pair; the thread that made the object reads the
// other end from its event loop and tells its callers there, where they may
// do anything. The monitor and rh_poll share this.
//
// One object at a time: it takes its signals for as long as it lives, and
// the handlers that were there before come back when it goes.
#pragma once

#include <QtCore/QObject>

#include <vector>

class QSocketNotifier;

class TSygnaly : public QObject
{
    Q_OBJECT

public:
    // What a signal does to a blocking call under way: a call restarted
    // goes on as if nothing came, one cut short returns at once with EINTR.
    enum class TWywolania { Wznawiane, Przerywane };

    // The signals that ask a program to end: SIGTERM, SIGINT, SIGHUP.
    static std::vector<int> SygnalyKonca();

    explicit TSygnaly(const std::vector<int> &A_Sygnaly, TWywolania A_Wywolania = TWywolania::Wznawiane,
                      QObject *parent = nullptr);
    ~TSygnaly() override;
    TSygnaly(const TSygnaly &) = delete;
    TSygnaly &operator=(const TSygnaly &) = delete;

    // False when the signals could not be taken (another object has them,
    // no socket pair, or a system without them): nothing will come.
    bool Czynne() const { return m_czynne; }
    // Whether one of the signals came since the object was made, for a loop
    // that does not return to the event loop.
    bool Nadszedl() const;

signals:
    // From the event loop, once for the signals read together.
    void Odebrano(int A_Sygnal);

private:
    void czytaj();

    std::vector<int> m_sygnaly;
    bool m_czynne = false;
    QSocketNotifier *m_notifier = nullptr;
};
