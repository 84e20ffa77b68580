// CPU cost per reading of what gives a reading its meaning: the derived
// humidity quantities (dew and frost point, absolute humidity, mixing ratio,
// enthalpy) and the alarm evaluation with every limit, a delay and no-data
// set, over a day of readings at 1 Hz that wander across the limits. Beside
// them the floor: eq. 6 evaluated once (one log, one exp), the least any dew
// point from the Hyland-Wexler equation costs; Newton's method adds three or
// four more of those.
//
// Compare the total with the CPU time of one reading (bench_exchange,
// bench/bridge_cycle.sh): the goal is under 2 % of it.
//
// Run by hand: build/bench/bench_derived [readings]
#include "dn_alarmy.h"
#include "dn_wilgotnosc.h"

#include <QtCore/QDateTime>
#include <QtCore/QStringList>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

constexpr int kDomyslnieOdczytow = 86400; // a day at 1 Hz
// Each case runs this many times over the readings; the best run counts,
// so that another program's burst on a shared machine does not.
constexpr int kPrzebiegi = 15;
// One reading in this many fails, as on a line with some noise.
constexpr int kCoIleNieudany = 50;

double cpuNs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

struct TWejscie
{
    QDateTime Czas;
    bool Udany;
    double Temperatura;
    double Wilgotnosc;
};

// Slow waves across the limits below, so that alarms rise and clear through
// the day as they would in a room whose heating cycles.
std::vector<TWejscie> odczyty(int A_Ile)
{
    std::vector<TWejscie> w;
    w.reserve(size_t(A_Ile));
    const QDateTime t0(QDate(2026, 12, 10), QTime(0, 0), Qt::OffsetFromUTC, 3600);
    for (int i = 0; i < A_Ile; ++i) {
        const double t = 22.0 + 6.0 * std::sin(i / 900.0) + 0.05 * (i % 7);
        const double rh = 55.0 + 35.0 * std::sin(i / 1300.0 + 1.0);
        w.push_back({t0.addSecs(i), i % kCoIleNieudany != 0, std::round(t * 10.0) / 10.0, std::round(rh * 10.0) / 10.0});
    }
    return w;
}

TUstawieniaAlarmow ustawienia()
{
    TUstawieniaAlarmow u;
    for (const char *k : {"temperature-high=26", "temperature-low=17", "humidity-high=80", "humidity-low=30",
                          "dew-point-high=16", "dew-point-low=2", "delay=10", "humidity-hysteresis=2", "no-data=30"}) {
        const QString blad = UstawAlarm(u, QLatin1String(k));
        if (!blad.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(blad));
            std::exit(1);
        }
    }
    return u;
}

volatile double g_ujscie = 0; // keeps the results from being optimised away

template<typename F>
double najlepszyNsNaOdczyt(const std::vector<TWejscie> &A_Odczyty, F A_Krok)
{
    double najlepszy = 0;
    for (int p = 0; p < kPrzebiegi; ++p) {
        const double start = cpuNs();
        double suma = 0;
        for (const TWejscie &o : A_Odczyty)
            suma += A_Krok(o);
        const double ns = (cpuNs() - start) / double(A_Odczyty.size());
        g_ujscie = g_ujscie + suma;
        if (p == 0 || ns < najlepszy)
            najlepszy = ns;
    }
    return najlepszy;
}

} // namespace

int main(int argc, char **argv)
{
    const int ile = argc > 1 ? std::atoi(argv[1]) : kDomyslnieOdczytow;
    if (ile <= 0) {
        std::fprintf(stderr, "usage: bench_derived [readings]\n");
        return 2;
    }
    const std::vector<TWejscie> wejscie = odczyty(ile);
    const QString jednostka = QStringLiteral("\u00B0C");

    const double podloga = najlepszyNsNaOdczyt(wejscie, [](const TWejscie &o) {
        return *CisnienieNasyceniaNadWoda(o.Temperatura);
    });

    const double pochodne = najlepszyNsNaOdczyt(wejscie, [&](const TWejscie &o) {
        const TWielkosciPochodne w = WielkosciPochodne(o.Udany ? std::optional<double>(o.Temperatura) : std::nullopt,
                                                       o.Udany ? std::optional<double>(o.Wilgotnosc) : std::nullopt,
                                                       jednostka);
        return w.PunktRosy.value_or(0) + w.Entalpia.value_or(0);
    });

    // The dew points the alarms see, worked out beforehand for this case.
    std::vector<std::optional<double>> rosa;
    rosa.reserve(wejscie.size());
    for (const TWejscie &o : wejscie)
        rosa.push_back(WielkosciPochodne(o.Temperatura, o.Wilgotnosc, TSkala::Celsjusz).PunktRosy);

    long zdarzenia = 0;
    const double alarmy = najlepszyNsNaOdczyt(wejscie, [&, i = size_t(0), a = TAlarmy(ustawienia())](
                                                           const TWejscie &o) mutable {
        if (i == wejscie.size()) {
            i = 0;
            a = TAlarmy(ustawienia());
            zdarzenia = 0;
        }
        TOdczytAlarmow r;
        r.Czas = o.Czas;
        r.Udany = o.Udany;
        if (o.Udany) {
            r.Temperatura = o.Temperatura;
            r.Wilgotnosc = o.Wilgotnosc;
            r.PunktRosy = rosa[i];
        }
        r.Jednostka = jednostka;
        ++i;
        const TWynikAlarmow w = a.Ocen(r);
        zdarzenia += long(w.Zdarzenia.size());
        return double(w.Aktywne.Ile());
    });

    const double razem = najlepszyNsNaOdczyt(wejscie, [&, i = size_t(0), a = TAlarmy(ustawienia())](
                                                          const TWejscie &o) mutable {
        if (i == wejscie.size()) {
            i = 0;
            a = TAlarmy(ustawienia());
        }
        ++i;
        TOdczytAlarmow r;
        r.Czas = o.Czas;
        r.Udany = o.Udany;
        r.Jednostka = jednostka;
        if (o.Udany) {
            const TWielkosciPochodne w = WielkosciPochodne(o.Temperatura, o.Wilgotnosc, jednostka);
            r.Temperatura = o.Temperatura;
            r.Wilgotnosc = o.Wilgotnosc;
            r.PunktRosy = w.PunktRosy;
        }
        return double(a.Ocen(r).Aktywne.Ile());
    });

    std::printf("bench_derived: %d readings at 1 Hz, 1 in %d failed, best of %d runs, CPU time of this thread\n", ile,
                kCoIleNieudany, kPrzebiegi);
    std::printf("  floor, eq. 6 once (one log, one exp): %7.1f ns per reading\n", podloga);
    std::printf("  derived quantities:                   %7.1f ns per reading (%.1f x the floor)\n", pochodne,
                pochodne / podloga);
    std::printf("  alarms (6 limits, delay, no-data):    %7.1f ns per reading, %ld raises and clears\n", alarmy,
                zdarzenia);
    std::printf("  both, as a reading has them:          %7.1f ns per reading\n", razem);
    return 0;
}
