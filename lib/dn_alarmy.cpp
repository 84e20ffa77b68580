#include "dn_alarmy.h"

#include "dn_odczyt.h"

#include <QtCore/QLocale>

#include <cmath>
#include <cstdlib>

const QByteArray kNaglowekLoguAlarmow = QByteArrayLiteral("time,event,alarm,value,limit,unit,user\n");

namespace {

struct TOpisAlarmu
{
    TAlarm Alarm;
    const char *Nazwa;
    const char *NazwaInflux;
    TWielkoscAlarmu Wielkosc; // meaningless for no-data
    bool Wysoki;
};

// One row per alarm, in the order of TAlarm.
constexpr std::array<TOpisAlarmu, kLiczbaAlarmow> kAlarmy{{
    {TAlarm::TemperaturaWysoka, "temperature-high", "temperature_high", TWielkoscAlarmu::Temperatura, true},
    {TAlarm::TemperaturaNiska, "temperature-low", "temperature_low", TWielkoscAlarmu::Temperatura, false},
    {TAlarm::WilgotnoscWysoka, "humidity-high", "humidity_high", TWielkoscAlarmu::Wilgotnosc, true},
    {TAlarm::WilgotnoscNiska, "humidity-low", "humidity_low", TWielkoscAlarmu::Wilgotnosc, false},
    {TAlarm::PunktRosyWysoki, "dew-point-high", "dew_point_high", TWielkoscAlarmu::PunktRosy, true},
    {TAlarm::PunktRosyNiski, "dew-point-low", "dew_point_low", TWielkoscAlarmu::PunktRosy, false},
    {TAlarm::BrakDanych, "no-data", "no_data", TWielkoscAlarmu::Temperatura, false},
}};

const TOpisAlarmu &opis(TAlarm A_Alarm)
{
    return kAlarmy[static_cast<size_t>(A_Alarm)];
}

TAlarm alarmNr(int A_Nr)
{
    return static_cast<TAlarm>(A_Nr);
}

struct TOpisWielkosci
{
    const char *KluczHisterezy;
    const char *CoToJest; // what a limit of it is, for an error
};

// By TWielkoscAlarmu.
constexpr std::array<TOpisWielkosci, kWielkosciAlarmow> kWielkosci{{
    {"temperature-hysteresis", "a temperature in the device's unit"},
    {"humidity-hysteresis", "a relative humidity from 0 to 100 (%)"},
    {"dew-point-hysteresis", "a dew point in the device's unit"},
}};

const char *const kOpoznienie = "delay";
const char *const kHistereza = "hysteresis";
const char *const kBrakDanych = "no-data";
// How a limit or no-data is removed.
const char *const kWylaczone = "off";

constexpr double kWilgotnoscMax = 100.0;
constexpr double kMsNaS = 1000.0;

// Readings resolve 0.01 at best; this keeps a value that equals its limit,
// or its limit less the hysteresis, on the same side whatever the rounding
// of the decimal numbers it was computed from.
constexpr double kMargines = 1e-6;

// A limit, a value and a number of seconds as the log writes them: values
// to the hundredth, so that one just beyond its limit does not read as on it.
constexpr int kDziesiateLogu = 2;

QString liczbaTekst(double A_Liczba)
{
    return QString::number(A_Liczba, 'g', QLocale::FloatingPointShortest);
}

std::optional<double> liczba(const QString &A_Tekst)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(A_Tekst.trimmed(), &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

bool wylaczone(const QString &A_Tekst)
{
    const QString t = A_Tekst.trimmed();
    return t.isEmpty() || t.compare(QLatin1String(kWylaczone), Qt::CaseInsensitive) == 0;
}

QString jednostkaWielkosci(TWielkoscAlarmu A_Wielkosc, const QString &A_Skala)
{
    return A_Wielkosc == TWielkoscAlarmu::Wilgotnosc ? QStringLiteral("%") : A_Skala;
}

std::optional<double> wartosc(TWielkoscAlarmu A_Wielkosc, const TOdczytAlarmow &A_Odczyt)
{
    switch (A_Wielkosc) {
    case TWielkoscAlarmu::Temperatura:
        return A_Odczyt.Temperatura;
    case TWielkoscAlarmu::Wilgotnosc:
        return A_Odczyt.Wilgotnosc;
    case TWielkoscAlarmu::PunktRosy:
        return A_Odczyt.PunktRosy;
    }
    return std::nullopt;
}

double sekundy(qint64 A_OdMs, qint64 A_DoMs)
{
    return static_cast<double>(A_DoMs - A_OdMs) / kMsNaS;
}

} // namespace

// ---------------------------------------------------------------------------
// Names

QString NazwaAlarmu(TAlarm A_Alarm)
{
    return QLatin1String(opis(A_Alarm).Nazwa);
}

QString NazwaAlarmuInflux(TAlarm A_Alarm)
{
    return QLatin1String(opis(A_Alarm).NazwaInflux);
}

std::optional<TAlarm> AlarmZNazwy(const QString &A_Nazwa)
{
    for (const TOpisAlarmu &o : kAlarmy)
        if (A_Nazwa == QLatin1String(o.Nazwa))
            return o.Alarm;
    return std::nullopt;
}

std::optional<TWielkoscAlarmu> WielkoscAlarmu(TAlarm A_Alarm)
{
    if (A_Alarm == TAlarm::BrakDanych)
        return std::nullopt;
    return opis(A_Alarm).Wielkosc;
}

bool AlarmWysoki(TAlarm A_Alarm)
{
    return opis(A_Alarm).Wysoki;
}

int TZbiorAlarmow::Ile() const
{
    int n = 0;
    for (int i = 0; i < kLiczbaAlarmow; ++i)
        n += Zawiera(alarmNr(i)) ? 1 : 0;
    return n;
}

std::vector<TAlarm> TZbiorAlarmow::Lista() const
{
    std::vector<TAlarm> lista;
    for (int i = 0; i < kLiczbaAlarmow; ++i)
        if (Zawiera(alarmNr(i)))
            lista.push_back(alarmNr(i));
    return lista;
}

QStringList TZbiorAlarmow::Nazwy() const
{
    QStringList nazwy;
    for (const TAlarm a : Lista())
        nazwy << NazwaAlarmu(a);
    return nazwy;
}

QString NazwaZdarzenia(TRodzajZdarzenia A_Rodzaj)
{
    switch (A_Rodzaj) {
    case TRodzajZdarzenia::Podniesienie:
        return QStringLiteral("raise");
    case TRodzajZdarzenia::Zgaszenie:
        return QStringLiteral("clear");
    case TRodzajZdarzenia::Potwierdzenie:
        return QStringLiteral("ack");
    }
    return QString();
}

// ---------------------------------------------------------------------------
// Settings

std::optional<double> TUstawieniaAlarmow::Prog(TAlarm A_Alarm) const
{
    const auto i = static_cast<size_t>(A_Alarm);
    return i < Progi.size() ? Progi[i] : std::nullopt;
}

void TUstawieniaAlarmow::UstawProg(TAlarm A_Alarm, std::optional<double> A_Prog)
{
    const auto i = static_cast<size_t>(A_Alarm);
    if (i < Progi.size())
        Progi[i] = A_Prog;
}

double TUstawieniaAlarmow::HisterezaDla(TWielkoscAlarmu A_Wielkosc) const
{
    return Histerezy[static_cast<size_t>(A_Wielkosc)].value_or(Histereza);
}

TZbiorAlarmow TUstawieniaAlarmow::Skonfigurowane() const
{
    TZbiorAlarmow z;
    for (int i = 0; i < kAlarmyProgowe; ++i)
        if (Progi[static_cast<size_t>(i)])
            z.Dodaj(alarmNr(i));
    if (BrakDanych)
        z.Dodaj(TAlarm::BrakDanych);
    return z;
}

bool TUstawieniaAlarmow::operator==(const TUstawieniaAlarmow &A_Inne) const
{
    return Progi == A_Inne.Progi && Opoznienie == A_Inne.Opoznienie && Histereza == A_Inne.Histereza
           && Histerezy == A_Inne.Histerezy && BrakDanych == A_Inne.BrakDanych;
}

QStringList KluczeAlarmow()
{
    QStringList klucze;
    for (int i = 0; i < kAlarmyProgowe; ++i)
        klucze << QLatin1String(kAlarmy[static_cast<size_t>(i)].Nazwa);
    klucze << QLatin1String(kOpoznienie) << QLatin1String(kHistereza);
    for (const TOpisWielkosci &w : kWielkosci)
        klucze << QLatin1String(w.KluczHisterezy);
    klucze << QLatin1String(kBrakDanych);
    return klucze;
}

QString UstawKluczAlarmu(TUstawieniaAlarmow &A_Ustawienia, const QString &A_Klucz, const QString &A_Wartosc)
{
    const QString klucz = A_Klucz.trimmed();
    const std::optional<double> v = liczba(A_Wartosc);

    if (const std::optional<TAlarm> alarm = AlarmZNazwy(klucz); alarm && *alarm != TAlarm::BrakDanych) {
        const TWielkoscAlarmu w = opis(*alarm).Wielkosc;
        if (wylaczone(A_Wartosc)) {
            A_Ustawienia.UstawProg(*alarm, std::nullopt);
            return QString();
        }
        if (!v || (w == TWielkoscAlarmu::Wilgotnosc && (*v < 0.0 || *v > kWilgotnoscMax)))
            return QStringLiteral("%1 takes %2, or off, not '%3'")
                .arg(klucz, QLatin1String(kWielkosci[static_cast<size_t>(w)].CoToJest), A_Wartosc);
        A_Ustawienia.UstawProg(*alarm, v);
        return QString();
    }
    if (klucz == QLatin1String(kOpoznienie)) {
        if (!v || *v < 0.0)
            return QStringLiteral("%1 takes seconds, 0 or more, not '%2'").arg(klucz, A_Wartosc);
        A_Ustawienia.Opoznienie = *v;
        return QString();
    }
    if (klucz == QLatin1String(kHistereza)) {
        if (!v || *v < 0.0)
            return QStringLiteral("%1 takes 0 or more of the quantity's unit, not '%2'").arg(klucz, A_Wartosc);
        A_Ustawienia.Histereza = *v;
        return QString();
    }
    for (size_t i = 0; i < kWielkosci.size(); ++i) {
        if (klucz != QLatin1String(kWielkosci[i].KluczHisterezy))
            continue;
        const bool wilgotnosc = static_cast<TWielkoscAlarmu>(i) == TWielkoscAlarmu::Wilgotnosc;
        if (!v || *v < 0.0 || (wilgotnosc && *v > kWilgotnoscMax))
            return QStringLiteral("%1 takes 0 or more of the quantity's unit%2, not '%3'")
                .arg(klucz, wilgotnosc ? QStringLiteral(" (up to 100 %)") : QString(), A_Wartosc);
        A_Ustawienia.Histerezy[i] = v;
        return QString();
    }
    if (klucz == QLatin1String(kBrakDanych)) {
        if (wylaczone(A_Wartosc)) {
            A_Ustawienia.BrakDanych.reset();
            return QString();
        }
        if (!v || *v <= 0.0)
            return QStringLiteral("%1 takes seconds above 0, or off, not '%2'").arg(klucz, A_Wartosc);
        A_Ustawienia.BrakDanych = v;
        return QString();
    }
    return QStringLiteral("unknown alarm setting '%1' (the settings are %2)")
        .arg(klucz, KluczeAlarmow().join(QStringLiteral(", ")));
}

QString UstawAlarm(TUstawieniaAlarmow &A_Ustawienia, const QString &A_NazwaWartosc)
{
    const qsizetype rowne = A_NazwaWartosc.indexOf(QLatin1Char('='));
    if (rowne < 0)
        return QStringLiteral("alarm setting '%1' has no value: NAME=VALUE, e.g. temperature-high=30")
            .arg(A_NazwaWartosc);
    return UstawKluczAlarmu(A_Ustawienia, A_NazwaWartosc.left(rowne), A_NazwaWartosc.mid(rowne + 1));
}

QString SprawdzUstawieniaAlarmow(const TUstawieniaAlarmow &A_Ustawienia)
{
    for (int i = 0; i + 1 < kAlarmyProgowe; i += 2) {
        const TAlarm wysoki = alarmNr(i);
        const TAlarm niski = alarmNr(i + 1);
        const std::optional<double> gora = A_Ustawienia.Prog(wysoki);
        const std::optional<double> dol = A_Ustawienia.Prog(niski);
        // Every value would be beyond one of them.
        if (gora && dol && *dol >= *gora)
            return QStringLiteral("%1 (%2) must be below %3 (%4)")
                .arg(NazwaAlarmu(niski), liczbaTekst(*dol), NazwaAlarmu(wysoki), liczbaTekst(*gora));
    }
    return QString();
}

QString CzytajSekcjeAlarmow(const TKluczeWartosci &A_Klucze, TUstawieniaAlarmow &A_Ustawienia)
{
    TUstawieniaAlarmow u = A_Ustawienia;
    for (const auto &kv : A_Klucze) {
        const QString blad = UstawKluczAlarmu(u, kv.first, kv.second);
        if (!blad.isEmpty())
            return blad;
    }
    const QString blad = SprawdzUstawieniaAlarmow(u);
    if (!blad.isEmpty())
        return blad;
    A_Ustawienia = u;
    return QString();
}

TKluczeWartosci ZapiszSekcjeAlarmow(const TUstawieniaAlarmow &A_Ustawienia)
{
    TKluczeWartosci k;
    for (int i = 0; i < kAlarmyProgowe; ++i)
        if (const std::optional<double> p = A_Ustawienia.Prog(alarmNr(i)))
            k.emplace_back(NazwaAlarmu(alarmNr(i)), liczbaTekst(*p));
    if (A_Ustawienia.Opoznienie != TUstawieniaAlarmow::kOpoznienieDomyslne)
        k.emplace_back(QLatin1String(kOpoznienie), liczbaTekst(A_Ustawienia.Opoznienie));
    if (A_Ustawienia.Histereza != TUstawieniaAlarmow::kHisterezaDomyslna)
        k.emplace_back(QLatin1String(kHistereza), liczbaTekst(A_Ustawienia.Histereza));
    for (size_t i = 0; i < kWielkosci.size(); ++i)
        if (A_Ustawienia.Histerezy[i])
            k.emplace_back(QLatin1String(kWielkosci[i].KluczHisterezy), liczbaTekst(*A_Ustawienia.Histerezy[i]));
    if (A_Ustawienia.BrakDanych)
        k.emplace_back(QLatin1String(kBrakDanych), liczbaTekst(*A_Ustawienia.BrakDanych));
    return k;
}

// ---------------------------------------------------------------------------
// Evaluation

TZdarzenieAlarmu Potwierdzenie(const QDateTime &A_Czas, TAlarm A_Alarm, const QString &A_Uzytkownik)
{
    TZdarzenieAlarmu z;
    z.Czas = A_Czas;
    z.Rodzaj = TRodzajZdarzenia::Potwierdzenie;
    z.Alarm = A_Alarm;
    z.Uzytkownik = A_Uzytkownik;
    return z;
}

TAlarmy::TAlarmy(const TUstawieniaAlarmow &A_Ustawienia) : m_ustawienia(A_Ustawienia) {}

void TAlarmy::Ustaw(const TUstawieniaAlarmow &A_Ustawienia)
{
    m_ustawienia = A_Ustawienia;
}

TZbiorAlarmow TAlarmy::Aktywne() const
{
    TZbiorAlarmow z;
    for (int i = 0; i < kLiczbaAlarmow; ++i)
        if (m_stany[static_cast<size_t>(i)].Aktywny)
            z.Dodaj(alarmNr(i));
    return z;
}

QDateTime TAlarmy::Od(TAlarm A_Alarm) const
{
    const TStan &s = m_stany[static_cast<size_t>(A_Alarm)];
    return s.Aktywny ? s.Od : QDateTime();
}

std::optional<TZdarzenieAlarmu> TAlarmy::Potwierdz(TAlarm A_Alarm, const QDateTime &A_Czas,
                                                 const QString &A_Uzytkownik)
{
    TStan &s = m_stany[static_cast<size_t>(A_Alarm)];
    if (!s.Aktywny || s.Potwierdzony)
        return std::nullopt;
    s.Potwierdzony = true;
    return Potwierdzenie(A_Czas, A_Alarm, A_Uzytkownik);
}

std::vector<TZdarzenieAlarmu> TAlarmy::PotwierdzWszystkie(const QDateTime &A_Czas, const QString &A_Uzytkownik)
{
    std::vector<TZdarzenieAlarmu> z;
    for (int i = 0; i < kLiczbaAlarmow; ++i)
        if (std::optional<TZdarzenieAlarmu> p = Potwierdz(alarmNr(i), A_Czas, A_Uzytkownik))
            z.push_back(*p);
    return z;
}

TZbiorAlarmow TAlarmy::Niepotwierdzone() const
{
    TZbiorAlarmow z;
    for (int i = 0; i < kLiczbaAlarmow; ++i) {
        const TStan &s = m_stany[static_cast<size_t>(i)];
        if (s.Aktywny && !s.Potwierdzony)
            z.Dodaj(alarmNr(i));
    }
    return z;
}

TWynikAlarmow TAlarmy::Ocen(const TOdczytAlarmow &A_Odczyt)
{
    TWynikAlarmow w;
    if (!A_Odczyt.Jednostka.isEmpty() && A_Odczyt.Jednostka != m_jednostka)
        m_jednostka = A_Odczyt.Jednostka;
    const qint64 teraz = A_Odczyt.Czas.toMSecsSinceEpoch();
    ocenBrakDanych(A_Odczyt.Czas, teraz, A_Odczyt.Udany, w);
    for (int i = 0; i < kAlarmyProgowe; ++i)
        ocenProg(alarmNr(i), A_Odczyt, teraz, w);
    w.Aktywne = Aktywne();
    return w;
}

TWynikAlarmow TAlarmy::Uplyw(const QDateTime &A_Czas)
{
    TWynikAlarmow w;
    const qint64 teraz = A_Czas.toMSecsSinceEpoch();
    ocenBrakDanych(A_Czas, teraz, false, w);
    // A value alarm whose limit went clears now too, not at a reading that
    // may be long in coming.
    TOdczytAlarmow bezOdczytu;
    bezOdczytu.Czas = A_Czas;
    for (int i = 0; i < kAlarmyProgowe; ++i)
        if (!m_ustawienia.Prog(alarmNr(i)))
            ocenProg(alarmNr(i), bezOdczytu, teraz, w);
    w.Aktywne = Aktywne();
    return w;
}

void TAlarmy::ocenProg(TAlarm A_Alarm, const TOdczytAlarmow &A_Odczyt, qint64 A_TerazMs, TWynikAlarmow &A_Wynik)
{
    TStan &s = m_stany[static_cast<size_t>(A_Alarm)];
    const TOpisAlarmu &o = opis(A_Alarm);
    const std::optional<double> v = A_Odczyt.Udany ? wartosc(o.Wielkosc, A_Odczyt) : std::nullopt;
    const auto zdarzenie = [&](TRodzajZdarzenia A_Rodzaj, std::optional<double> A_Prog) {
        A_Wynik.Zdarzenia.push_back({A_Odczyt.Czas, A_Rodzaj, A_Alarm, v, A_Prog,
                                     jednostkaWielkosci(o.Wielkosc, m_jednostka), QString()});
    };

    const std::optional<double> prog = m_ustawienia.Prog(A_Alarm);
    if (!prog) {
        if (s.Aktywny)
            zdarzenie(TRodzajZdarzenia::Zgaszenie, std::nullopt);
        if (s.Aktywny || s.PozaOdMs)
            s = TStan();
        return;
    }
    if (!v || !std::isfinite(*v))
        return;

    if (s.Aktywny) {
        const double h = m_ustawienia.HisterezaDla(o.Wielkosc);
        const bool wrocil = o.Wysoki ? *v < *prog - h - kMargines : *v > *prog + h + kMargines;
        if (wrocil) {
            zdarzenie(TRodzajZdarzenia::Zgaszenie, prog);
            s = TStan();
        }
        return;
    }
    const bool poza = o.Wysoki ? *v > *prog + kMargines : *v < *prog - kMargines;
    if (!poza) {
        s.PozaOdMs.reset();
        return;
    }
    if (!s.PozaOdMs || A_TerazMs < *s.PozaOdMs)
        s.PozaOdMs = A_TerazMs;
    if (sekundy(*s.PozaOdMs, A_TerazMs) >= m_ustawienia.Opoznienie) {
        zdarzenie(TRodzajZdarzenia::Podniesienie, prog);
        s.Aktywny = true;
        s.Potwierdzony = false;
        s.Od = A_Odczyt.Czas;
        s.PozaOdMs.reset();
    }
}

void TAlarmy::ocenBrakDanych(const QDateTime &A_Czas, qint64 A_TerazMs, bool A_Udany, TWynikAlarmow &A_Wynik)
{
    TStan &s = m_stany[static_cast<size_t>(TAlarm::BrakDanych)];
    const qint64 teraz = A_TerazMs;
    // Counted from the first time we look when no good reading has come; a
    // clock set back restarts the count rather than stretching it.
    if (!m_ostatniDobryMs || teraz < *m_ostatniDobryMs)
        m_ostatniDobryMs = teraz;
    const double bez = sekundy(*m_ostatniDobryMs, teraz);
    const auto zdarzenie = [&](TRodzajZdarzenia A_Rodzaj, std::optional<double> A_Prog) {
        A_Wynik.Zdarzenia.push_back(
            {A_Czas, A_Rodzaj, TAlarm::BrakDanych, bez, A_Prog, QStringLiteral("s"), QString()});
    };

    const std::optional<double> limit = m_ustawienia.BrakDanych;
    if (!limit) {
        if (s.Aktywny) {
            zdarzenie(TRodzajZdarzenia::Zgaszenie, std::nullopt);
            s = TStan();
        }
    } else if (A_Udany) {
        if (s.Aktywny) {
            zdarzenie(TRodzajZdarzenia::Zgaszenie, limit);
            s = TStan();
        }
    } else if (!s.Aktywny && bez >= *limit) {
        zdarzenie(TRodzajZdarzenia::Podniesienie, limit);
        s.Aktywny = true;
        s.Potwierdzony = false;
        s.Od = A_Czas;
    }
    if (A_Udany)
        m_ostatniDobryMs = teraz;
}

// ---------------------------------------------------------------------------
// The alarm log

QByteArray LiniaLoguAlarmow(const TZdarzenieAlarmu &A_Zdarzenie)
{
    // The time and the texts as the day files write them.
    const TZdarzenieAlarmu &z = A_Zdarzenie;
    return Csv::Linia({CzasLokalny(z.Czas), Csv::Tekst(NazwaZdarzenia(z.Rodzaj)), Csv::Tekst(NazwaAlarmu(z.Alarm)),
                       Csv::Liczba(z.Wartosc, kDziesiateLogu), z.Prog ? liczbaTekst(*z.Prog).toUtf8() : QByteArray(),
                       Csv::Tekst(z.Jednostka), Csv::Tekst(z.Uzytkownik)});
}
