#include "dn_raport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSettings>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int64_t kMsDnia = 86400000;
constexpr int64_t kMsSekundy = 1000;
// The files are read in blocks this large: few system calls, and a block
// still fits the caches.
constexpr qint64 kBlok = 1 << 20;
// Fields of a line kept for reading; a file's columns beyond are ignored.
constexpr int kNajwiecejPol = 32;
constexpr double kZeroBezwzgledne = 273.15;
constexpr double kFahrenheitNaKelvin = 5.0 / 9.0;
constexpr double kZeroFahrenheita = 32.0;
// No transmitter reports beyond this; text that reads as more is not a
// reading, and would only overflow the sums.
constexpr double kNajwiekszaWartosc = 1e9;
constexpr char kPlikUrzadzenia[] = "device.json";
constexpr char kPlikAlarmow[] = "alarms.csv";
constexpr char kSekcjaAlarmow[] = "alarms";
const QString kFormatDnia = QStringLiteral("yyyy-MM-dd");
constexpr char kNaglowekPoczatek[] = "time,";
constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr qsizetype kDlugoscNazwyPliku = 14; // "2026-12-10.csv"

const TOpisWielkosci kWielkosci[kIleWielkosci] = {
    {"temperature", "Temperature", "", true},
    {"humidity", "Relative humidity", "%", false},
    {"dew_point", "Dew point", "", true},
    {"frost_point", "Frost point", "", true},
    {"absolute_humidity", "Absolute humidity", "g/m\u00B3", false},
    {"mixing_ratio", "Mixing ratio", "g/kg", false},
    {"enthalpy", "Enthalpy", "kJ/kg", false},
};

// The names of --limit and of [alarms], with the quantity each watches.
struct TRodzajLimitu
{
    const char *Nazwa;
    int Wielkosc;
    bool Gorny;
};
const TRodzajLimitu kRodzajeLimitow[] = {
    {"temperature-high", kTemperatura, true}, {"temperature-low", kTemperatura, false},
    {"humidity-high", kWilgotnosc, true},     {"humidity-low", kWilgotnosc, false},
    {"dew-point-high", kPunktRosy, true},     {"dew-point-low", kPunktRosy, false},
};

const TRodzajLimitu *rodzajLimitu(const QString &A_Nazwa)
{
    for (const TRodzajLimitu &r : kRodzajeLimitow) {
        if (A_Nazwa == QLatin1String(r.Nazwa))
            return &r;
    }
    return nullptr;
}

int64_t podzielWDol(int64_t A_A, int64_t A_B)
{
    const int64_t q = A_A / A_B;
    return (A_A % A_B != 0 && (A_A < 0) != (A_B < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a civil date, and back (H. Hinnant's algorithms,
// exact for the proleptic Gregorian calendar).
int64_t dniOdEpoki(int64_t A_Rok, int A_Miesiac, int A_Dzien)
{
    A_Rok -= A_Miesiac <= 2;
    const int64_t era = podzielWDol(A_Rok, 400);
    const int64_t roku = A_Rok - era * 400;
    const int64_t dniaRoku = (153 * (A_Miesiac + (A_Miesiac > 2 ? -3 : 9)) + 2) / 5 + A_Dzien - 1;
    const int64_t dniaEry = roku * 365 + roku / 4 - roku / 100 + dniaRoku;
    return era * 146097 + dniaEry - 719468;
}

void dataZDni(int64_t A_Dni, int64_t &A_Rok, int &A_Miesiac, int &A_Dzien)
{
    A_Dni += 719468;
    const int64_t era = podzielWDol(A_Dni, 146097);
    const int64_t dniaEry = A_Dni - era * 146097;
    const int64_t roku = (dniaEry - dniaEry / 1460 + dniaEry / 36524 - dniaEry / 146096) / 365;
    const int64_t dniaRoku = dniaEry - (365 * roku + roku / 4 - roku / 100);
    const int64_t mp = (5 * dniaRoku + 2) / 153;
    A_Dzien = int(dniaRoku - (153 * mp + 2) / 5 + 1);
    A_Miesiac = int(mp < 10 ? mp + 3 : mp - 9);
    A_Rok = roku + era * 400 + (A_Miesiac <= 2);
}

int64_t dniDaty(const QDate &A_Data)
{
    return dniOdEpoki(A_Data.year(), A_Data.month(), A_Data.day());
}

bool cyfry(const char *A_Tekst, int A_Ile, int &A_Liczba)
{
    int v = 0;
    for (int i = 0; i < A_Ile; ++i) {
        const unsigned d = unsigned(A_Tekst[i]) - '0';
        if (d > 9)
            return false;
        v = v * 10 + int(d);
    }
    A_Liczba = v;
    return true;
}

bool liczba(const char *A_Tekst, qsizetype A_Dlugosc, double &A_Wartosc)
{
    if (A_Dlugosc <= 0)
        return false;
    const char *koniec = A_Tekst + A_Dlugosc;
    if (*A_Tekst == '+') { // from_chars takes no plus sign
        ++A_Tekst;
        if (A_Tekst == koniec || *A_Tekst == '-')
            return false;
    }
    const auto r = std::from_chars(A_Tekst, koniec, A_Wartosc);
    return r.ec == std::errc() && r.ptr == koniec && std::abs(A_Wartosc) <= kNajwiekszaWartosc;
}

bool calkowita(const char *A_Tekst, qsizetype A_Dlugosc, int &A_Wartosc)
{
    if (A_Dlugosc <= 0)
        return false;
    const auto r = std::from_chars(A_Tekst, A_Tekst + A_Dlugosc, A_Wartosc);
    return r.ec == std::errc() && r.ptr == A_Tekst + A_Dlugosc;
}

bool wFahrenheitach(const QByteArray &A_Jednostka)
{
    return A_Jednostka.endsWith('F');
}

double naKelviny(double A_Wartosc, bool A_Fahrenheit)
{
    return A_Fahrenheit ? (A_Wartosc - kZeroFahrenheita) * kFahrenheitNaKelvin + kZeroBezwzgledne
                        : A_Wartosc + kZeroBezwzgledne;
}

double zKelvinow(double A_Kelviny, bool A_Fahrenheit)
{
    return A_Fahrenheit ? (A_Kelviny - kZeroBezwzgledne) / kFahrenheitNaKelvin + kZeroFahrenheita
                        : A_Kelviny - kZeroBezwzgledne;
}

// A CSV field as our writer quotes it, without its quotes.
QByteArray bezCudzyslowow(const char *A_Tekst, qsizetype A_Dlugosc)
{
    if (A_Dlugosc < 2 || A_Tekst[0] != '"')
        return QByteArray(A_Tekst, A_Dlugosc);
    QByteArray pole(A_Tekst + 1, A_Dlugosc - 2);
    return pole.replace("\"\"", "\"");
}

struct TPole
{
    const char *Tekst = nullptr;
    qsizetype Dlugosc = 0;
};

// Splits a line at its commas, quotes as CSV has them. The number of fields,
// or −1 for a quote that is not closed; only the first A_Ile are kept.
int podziel(const char *A_Tekst, qsizetype A_Dlugosc, TPole *A_Pola, int A_Ile)
{
    const char *p = A_Tekst;
    const char *const koniec = A_Tekst + A_Dlugosc;
    int n = 0;
    for (;;) {
        TPole pole;
        pole.Tekst = p;
        if (p < koniec && *p == '"') {
            const char *q = p + 1;
            for (;;) {
                if (q >= koniec)
                    return -1;
                if (*q == '"') {
                    if (q + 1 < koniec && q[1] == '"')
                        q += 2;
                    else
                        break;
                } else {
                    ++q;
                }
            }
            p = q + 1;
            if (p < koniec && *p != ',')
                return -1;
        } else {
            // Fields are a few characters: a plain loop beats a call to memchr.
            while (p < koniec && *p != ',')
                ++p;
        }
        pole.Dlugosc = p - pole.Tekst;
        if (n < A_Ile)
            A_Pola[n] = pole;
        ++n;
        if (p >= koniec)
            return n;
        ++p; // the comma; a line ending in one has an empty last field
    }
}

QJsonValue liczbaJson(double A_Wartosc)
{
    return std::isfinite(A_Wartosc) ? QJsonValue(A_Wartosc) : QJsonValue(QJsonValue::Null);
}

void czytajUrzadzenie(const QString &A_Folder, TUrzadzenieRaportu &A_Urzadzenie)
{
    QFile plik(QDir(A_Folder).filePath(QLatin1String(kPlikUrzadzenia)));
    if (!plik.open(QIODevice::ReadOnly))
        return;
    // The bridge writes a few lines; anything near a megabyte is not ours.
    constexpr qint64 kNajwiecej = 1 << 20;
    const QJsonObject o = QJsonDocument::fromJson(plik.read(kNajwiecej)).object();
    auto tekst = [&o](const char *A_Klucz) {
        const QJsonValue v = o.value(QLatin1String(A_Klucz));
        return v.isDouble() ? QString::number(v.toDouble()) : v.toString();
    };
    if (!tekst("port").isEmpty())
        A_Urzadzenie.Port = tekst("port");
    if (o.value(QLatin1String("address")).isDouble())
        A_Urzadzenie.Adres = o.value(QLatin1String("address")).toInt();
    else if (!tekst("address").isEmpty())
        A_Urzadzenie.Adres = tekst("address").toInt();
    A_Urzadzenie.Nazwa = tekst("name");
    A_Urzadzenie.Model = tekst("model");
    A_Urzadzenie.NumerSeryjny = tekst("serial");
    A_Urzadzenie.Firmware = tekst("firmware");
}

// The events of alarms.csv whose local date is in the period.
void czytajAlarmy(const QString &A_Folder, int64_t A_OdDnia, int64_t A_DoDnia, TRaport &A_Raport)
{
    QFile plik(QDir(A_Folder).filePath(QLatin1String(kPlikAlarmow)));
    if (!plik.open(QIODevice::ReadOnly))
        return;
    static const char *const kKolumny[] = {"time", "event", "alarm", "value", "limit", "unit", "user"};
    constexpr int kIleKolumn = int(sizeof kKolumny / sizeof kKolumny[0]);
    int indeks[kIleKolumn];
    std::fill(std::begin(indeks), std::end(indeks), -1);
    int polNaglowka = 0;
    bool naglowek = true;
    while (!plik.atEnd()) {
        QByteArray linia = plik.readLine(kNajdluzszaLiniaRaportu);
        if (!linia.endsWith('\n')) {
            // Torn, or longer than any of ours: the rest of it goes.
            while (!plik.atEnd() && !plik.readLine(kNajdluzszaLiniaRaportu).endsWith('\n')) {
            }
            continue;
        }
        linia.chop(1);
        if (linia.endsWith('\r'))
            linia.chop(1);
        TPole pola[kNajwiecejPol];
        const int n = podziel(linia.constData(), linia.size(), pola, kNajwiecejPol);
        if (naglowek) {
            naglowek = false;
            polNaglowka = n;
            for (int i = 0; i < std::min(n, kNajwiecejPol); ++i) {
                const QByteArray nazwa(pola[i].Tekst, pola[i].Dlugosc);
                for (int k = 0; k < kIleKolumn; ++k) {
                    if (nazwa == kKolumny[k])
                        indeks[k] = i;
                }
            }
            if (indeks[0] < 0)
                return;
            continue;
        }
        if (n < polNaglowka)
            continue;
        TCzasRaportu czas;
        const TPole &c = pola[indeks[0]];
        if (!CzytajCzas(c.Tekst, c.Dlugosc, czas))
            continue;
        const int64_t dzien = podzielWDol(czas.LokalneMs(), kMsDnia);
        if (dzien < A_OdDnia || dzien > A_DoDnia)
            continue;
        if (int(A_Raport.Alarmy.size()) >= kNajwiecejAlarmow) {
            ++A_Raport.AlarmyPoza;
            continue;
        }
        auto pole = [&](int k) {
            return indeks[k] < 0 || indeks[k] >= kNajwiecejPol
                ? QString()
                : QString::fromUtf8(bezCudzyslowow(pola[indeks[k]].Tekst, pola[indeks[k]].Dlugosc));
        };
        A_Raport.Alarmy.push_back({pole(0), pole(1), pole(2), pole(3), pole(4), pole(5), pole(6)});
    }
}

} // namespace

QString TekstCzasu(const TCzasRaportu &A_Czas)
{
    const int64_t lokalne = A_Czas.LokalneMs();
    const int64_t dni = podzielWDol(lokalne, kMsDnia);
    const int64_t wDniu = lokalne - dni * kMsDnia;
    int64_t rok = 0;
    int miesiac = 0, dzien = 0;
    dataZDni(dni, rok, miesiac, dzien);
    const int offset = std::abs(A_Czas.Offset);
    char tekst[64];
    std::snprintf(tekst, sizeof tekst, "%04lld-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", static_cast<long long>(rok),
                  miesiac, dzien, int(wDniu / 3600000), int(wDniu / 60000 % 60), int(wDniu / 1000 % 60),
                  int(wDniu % 1000), A_Czas.Offset < 0 ? '-' : '+', offset / 3600, offset / 60 % 60);
    return QString::fromLatin1(tekst);
}

bool CzytajCzas(const char *A_Tekst, qsizetype A_Dlugosc, TCzasRaportu &A_Czas)
{
    // yyyy-MM-ddTHH:mm:ss
    constexpr qsizetype kDoSekund = 19;
    if (A_Dlugosc < kDoSekund + 1)
        return false;
    const char *t = A_Tekst;
    int rok, mies, dzien, godz, min, sek;
    if (!cyfry(t, 4, rok) || t[4] != '-' || !cyfry(t + 5, 2, mies) || t[7] != '-' || !cyfry(t + 8, 2, dzien)
        || (t[10] != 'T' && t[10] != ' ') || !cyfry(t + 11, 2, godz) || t[13] != ':' || !cyfry(t + 14, 2, min)
        || t[16] != ':' || !cyfry(t + 17, 2, sek))
        return false;
    static const int kDniMiesiaca[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mies < 1 || mies > 12 || dzien < 1 || dzien > kDniMiesiaca[mies - 1] || godz > 23 || min > 59 || sek > 59)
        return false;
    if (mies == 2 && dzien == 29 && !QDate::isLeapYear(rok))
        return false;
    qsizetype i = kDoSekund;
    int ms = 0;
    if (t[i] == '.') {
        ++i;
        int waga = 100;
        const qsizetype start = i;
        while (i < A_Dlugosc && unsigned(t[i]) - '0' <= 9) {
            ms += (t[i] - '0') * waga;
            waga /= 10;
            ++i;
        }
        if (i == start || i - start > 9)
            return false;
    }
    int offset = 0;
    if (i < A_Dlugosc && t[i] == 'Z') {
        ++i;
    } else {
        int oh, om;
        constexpr qsizetype kOffset = 6; // "+01:00"
        if (A_Dlugosc - i < kOffset || (t[i] != '+' && t[i] != '-') || !cyfry(t + i + 1, 2, oh) || t[i + 3] != ':'
            || !cyfry(t + i + 4, 2, om) || oh > 23 || om > 59)
            return false;
        offset = (oh * 3600 + om * 60) * (t[i] == '-' ? -1 : 1);
        i += kOffset;
    }
    if (i != A_Dlugosc)
        return false;
    const int64_t lokalne = dniOdEpoki(rok, mies, dzien) * kMsDnia + int64_t(godz) * 3600000 + min * 60000
        + sek * 1000 + ms;
    A_Czas.Ms = lokalne - int64_t(offset) * 1000;
    A_Czas.Offset = offset;
    return true;
}

const TOpisWielkosci &OpisWielkosci(int A_Wielkosc)
{
    return kWielkosci[A_Wielkosc];
}

QStringList NazwyLimitow()
{
    QStringList nazwy;
    for (const TRodzajLimitu &r : kRodzajeLimitow)
        nazwy << QLatin1String(r.Nazwa);
    return nazwy;
}

bool CzytajLimit(const QString &A_Tekst, TLimit &A_Limit, QString &A_Blad)
{
    const qsizetype rowne = A_Tekst.indexOf(QLatin1Char('='));
    const QString nazwa = A_Tekst.left(rowne).trimmed();
    if (rowne < 0 || !rodzajLimitu(nazwa)) {
        A_Blad = QStringLiteral("unknown limit \"%1\": give NAME=VALUE with NAME one of %2")
                     .arg(A_Tekst, NazwyLimitow().join(QStringLiteral(", ")));
        return false;
    }
    bool ok = false;
    const double wartosc = A_Tekst.mid(rowne + 1).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(wartosc)) {
        A_Blad = QStringLiteral("limit %1: \"%2\" is not a number").arg(nazwa, A_Tekst.mid(rowne + 1));
        return false;
    }
    A_Limit.Nazwa = nazwa;
    A_Limit.Wartosc = wartosc;
    return true;
}

std::vector<TLimit> LimityZIni(const QString &A_PlikIni)
{
    std::vector<TLimit> limity;
    if (!QFileInfo::exists(A_PlikIni))
        return limity;
    QSettings ini(A_PlikIni, QSettings::IniFormat);
    ini.beginGroup(QLatin1String(kSekcjaAlarmow));
    for (const TRodzajLimitu &r : kRodzajeLimitow) {
        const QVariant v = ini.value(QLatin1String(r.Nazwa));
        bool ok = false;
        const double wartosc = v.toString().trimmed().toDouble(&ok);
        if (v.isValid() && ok && std::isfinite(wartosc))
            limity.push_back({QLatin1String(r.Nazwa), wartosc});
    }
    return limity;
}

double TStatystyka::Odchylenie() const
{
    return Ile < 2 ? std::numeric_limits<double>::quiet_NaN() : std::sqrt(M2 / double(Ile - 1));
}

double TRaport::Pokrycie() const
{
    if (Udane == 0)
        return std::numeric_limits<double>::quiet_NaN();
    const double sekundy = double(OstatniUdany.Ms - PierwszyUdany.Ms) / kMsSekundy;
    // Readings taken once a second hold one more reading than the seconds
    // between the first and the last: that is all of them, not more.
    return sekundy <= 0 ? 100.0 : std::min(100.0, 100.0 * double(Udane) / sekundy);
}

double TRaport::Mkt() const
{
    const TStatystyka &t = Wielkosci[kTemperatura];
    if (t.Ile == 0 || !(t.SumaArrhenius > 0))
        return std::numeric_limits<double>::quiet_NaN();
    const double kelviny = kDeltaHPrzezR / -std::log(t.SumaArrhenius / double(t.Ile));
    return zKelvinow(kelviny, wFahrenheitach(Jednostka.toUtf8()));
}

// ---------------------------------------------------------------------------
// TLicznikRaportu

TLicznikRaportu::TLicznikRaportu(const QDate &A_Od, const QDate &A_Do, const std::vector<TLimit> &A_Limity)
{
    m_raport.Od = A_Od;
    m_raport.Do = A_Do;
    m_odDnia = A_Od.isValid() ? dniDaty(A_Od) : std::numeric_limits<int64_t>::min() / 2;
    m_doDnia = A_Do.isValid() ? dniDaty(A_Do) : std::numeric_limits<int64_t>::max() / 2;
    m_raport.Zapisane[kTemperatura] = true;
    if (A_Od.isValid() && A_Do.isValid()) {
        m_raport.WykresOdMs = m_odDnia * kMsDnia;
        m_raport.WykresDoMs = (m_doDnia + 1) * kMsDnia;
        m_raport.Wykres.resize(kKubelkiWykresu);
    }
    for (const TLimit &l : A_Limity) {
        const TRodzajLimitu *r = rodzajLimitu(l.Nazwa);
        m_raport.Limity.push_back({l, false, 0});
        m_limitWielkosc.push_back(r ? r->Wielkosc : -1);
        m_limitGorny.push_back(r && r->Gorny);
    }
    m_kolumny.Wielkosc.fill(-1);
}

double TLicznikRaportu::arrhenius(double A_Kelviny)
{
    // Readings have a tenth of a degree: a month holds a few hundred
    // distinct values, and exp() was most of the time of a report. The same
    // argument gives the same result, so nothing changes but the time.
    uint64_t bity;
    std::memcpy(&bity, &A_Kelviny, sizeof bity);
    constexpr uint64_t kMnoznik = 0x9E3779B97F4A7C15ull; // Fibonacci hashing
    constexpr int kPrzesuniecie = 64 - kBityPamieciArrheniusa;
    TArrhenius &a = m_pamiecArrheniusa[size_t((bity * kMnoznik) >> kPrzesuniecie)];
    if (!a.Jest || a.Kelviny != A_Kelviny) {
        a.Kelviny = A_Kelviny;
        a.Wartosc = std::exp(-kDeltaHPrzezR / A_Kelviny);
        a.Jest = true;
    }
    return a.Wartosc;
}

void TLicznikRaportu::NowyPlik()
{
    m_poczatekPliku = true;
    m_reszta.clear();
    m_zaDluga = false;
    m_kolumny = Kolumny();
    m_kolumny.Wielkosc.fill(-1);
    ++m_raport.Pliki;
}

void TLicznikRaportu::Dane(const char *A_Dane, qsizetype A_Ile)
{
    const char *p = A_Dane;
    const char *const koniec = A_Dane + A_Ile;
    while (p < koniec) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(koniec - p)));
        if (!nl) {
            if (m_zaDluga)
                return;
            if (m_reszta.size() + (koniec - p) > kNajdluzszaLiniaRaportu) {
                m_zaDluga = true;
                m_reszta.clear();
                return;
            }
            m_reszta.append(p, koniec - p);
            return;
        }
        if (m_zaDluga) {
            m_zaDluga = false;
            m_poczatekPliku = false;
            ++m_raport.Pominiete;
        } else if (!m_reszta.isEmpty()) {
            if (m_reszta.size() + (nl - p) > kNajdluzszaLiniaRaportu) {
                m_poczatekPliku = false;
                ++m_raport.Pominiete;
            } else {
                m_reszta.append(p, nl - p);
                linia(m_reszta.constData(), m_reszta.size());
            }
            m_reszta.truncate(0);
        } else if (nl - p > kNajdluzszaLiniaRaportu) {
            m_poczatekPliku = false;
            ++m_raport.Pominiete;
        } else {
            linia(p, nl - p);
        }
        p = nl + 1;
    }
}

void TLicznikRaportu::KoniecPliku()
{
    // A last line without its newline: a power cut, or still being written.
    if (m_zaDluga || !m_reszta.isEmpty())
        ++m_raport.Pominiete;
    m_reszta.clear();
    m_zaDluga = false;
}

void TLicznikRaportu::linia(const char *A_Tekst, qsizetype A_Dlugosc)
{
    if (A_Dlugosc > 0 && A_Tekst[A_Dlugosc - 1] == '\r')
        --A_Dlugosc;
    // A file's first line names its columns, in whatever order; a header
    // further on (a file made again) names them from there.
    constexpr qsizetype kDlugosc = sizeof kNaglowekPoczatek - 1;
    if (m_poczatekPliku) {
        m_poczatekPliku = false;
        constexpr qsizetype kDlugoscBom = sizeof kBom - 1;
        if (A_Dlugosc >= kDlugoscBom && std::memcmp(A_Tekst, kBom, kDlugoscBom) == 0) {
            A_Tekst += kDlugoscBom;
            A_Dlugosc -= kDlugoscBom;
        }
        naglowek(A_Tekst, A_Dlugosc);
        return;
    }
    if (A_Dlugosc >= kDlugosc && std::memcmp(A_Tekst, kNaglowekPoczatek, kDlugosc) == 0) {
        naglowek(A_Tekst, A_Dlugosc);
        return;
    }
    odczyt(A_Tekst, A_Dlugosc);
}

void TLicznikRaportu::naglowek(const char *A_Tekst, qsizetype A_Dlugosc)
{
    m_kolumny = Kolumny();
    m_kolumny.Wielkosc.fill(-1);
    TPole pola[kNajwiecejPol];
    const int n = podziel(A_Tekst, A_Dlugosc, pola, kNajwiecejPol);
    m_kolumny.Pol = n;
    for (int i = 0; i < std::min(n, kNajwiecejPol); ++i) {
        const QByteArray nazwa = QByteArray::fromRawData(pola[i].Tekst, pola[i].Dlugosc).trimmed();
        if (nazwa == "time")
            m_kolumny.Czas = i;
        else if (nazwa == "status")
            m_kolumny.Status = i;
        else if (nazwa == "unit")
            m_kolumny.Jednostka = i;
        else if (nazwa == "port")
            m_kolumny.Port = i;
        else if (nazwa == "address")
            m_kolumny.Adres = i;
        for (int w = 0; w < kIleWielkosci; ++w) {
            if (nazwa == kWielkosci[w].Kolumna)
                m_kolumny.Wielkosc[w] = i;
        }
    }
    m_kolumny.Temperatura = m_kolumny.Wielkosc[kTemperatura];
    m_kolumny.Jest = n > 0 && m_kolumny.Czas >= 0 && m_kolumny.Temperatura >= 0 && m_kolumny.Status >= 0;
    if (m_kolumny.Jest) {
        for (int w = 0; w < kIleWielkosci; ++w)
            m_raport.Zapisane[w] = m_raport.Zapisane[w] || m_kolumny.Wielkosc[w] >= 0;
    } else {
        // Not a header we can read by: the file's lines are skipped, and
        // this one with them.
        ++m_raport.Pominiete;
    }
}

void TLicznikRaportu::zrodlo(const QByteArray &A_Port, const QByteArray &A_Adres)
{
    m_port = A_Port;
    m_adres = A_Adres;
    const QString port = QString::fromUtf8(bezCudzyslowow(A_Port.constData(), A_Port.size()));
    const int adres = A_Adres.toInt();
    TUrzadzenieRaportu &u = m_raport.Urzadzenie;
    if (!m_jestZrodlo) {
        m_jestZrodlo = true;
        if (u.Port.isEmpty()) {
            u.Port = port;
            u.Adres = adres;
        }
    }
    if (port == u.Port && adres == u.Adres)
        return;
    const QString inne = QStringLiteral("%1 address %2").arg(port).arg(adres);
    if (!u.InneZrodla.contains(inne) && u.InneZrodla.size() < kNajwiecejZrodel)
        u.InneZrodla << inne;
}

void TLicznikRaportu::odczyt(const char *A_Tekst, qsizetype A_Dlugosc)
{
    TRaport &r = m_raport;
    const Kolumny &k = m_kolumny;
    TPole pola[kNajwiecejPol];
    const int n = k.Jest ? podziel(A_Tekst, A_Dlugosc, pola, kNajwiecejPol) : -1;
    // Torn (fewer fields than the header, a quote not closed) or from a
    // file without a header we know.
    if (n < k.Pol || n < 0) {
        ++r.Pominiete;
        return;
    }
    auto jest = [&](int A_Indeks) { return A_Indeks >= 0 && A_Indeks < kNajwiecejPol; };
    if (!jest(k.Czas) || !jest(k.Status) || !jest(k.Temperatura)) {
        ++r.Pominiete;
        return;
    }
    TCzasRaportu czas;
    int status = 0;
    const TPole &t = pola[k.Temperatura];
    double wartosci[kIleWielkosci] = {};
    bool maWartosc[kIleWielkosci] = {};
    if (!CzytajCzas(pola[k.Czas].Tekst, pola[k.Czas].Dlugosc, czas)
        || !calkowita(pola[k.Status].Tekst, pola[k.Status].Dlugosc, status)
        || (t.Dlugosc > 0 && !liczba(t.Tekst, t.Dlugosc, wartosci[kTemperatura]))) {
        ++r.Pominiete;
        return;
    }
    const int64_t dzien = podzielWDol(czas.LokalneMs(), kMsDnia);
    if (dzien < m_odDnia || dzien > m_doDnia)
        return;
    maWartosc[kTemperatura] = t.Dlugosc > 0;
    for (int w = kTemperatura + 1; w < kIleWielkosci; ++w) {
        const int i = k.Wielkosc[w];
        if (!jest(i) || pola[i].Dlugosc == 0)
            continue;
        if (!liczba(pola[i].Tekst, pola[i].Dlugosc, wartosci[w])) {
            ++r.Pominiete;
            return;
        }
        maWartosc[w] = true;
    }
    if (jest(k.Port) && jest(k.Adres)) {
        const TPole &p = pola[k.Port];
        const TPole &a = pola[k.Adres];
        if (!m_jestZrodlo || m_port.size() != p.Dlugosc || m_adres.size() != a.Dlugosc
            || std::memcmp(m_port.constData(), p.Tekst, size_t(p.Dlugosc)) != 0
            || std::memcmp(m_adres.constData(), a.Tekst, size_t(a.Dlugosc)) != 0)
            zrodlo(QByteArray(p.Tekst, p.Dlugosc), QByteArray(a.Tekst, a.Dlugosc));
    }
    if (status != 0 || !maWartosc[kTemperatura]) {
        ++r.Nieudane;
        return;
    }

    // The unit: the first good reading's, the others converted to it.
    const QByteArray jednostka = jest(k.Jednostka)
        ? QByteArray::fromRawData(pola[k.Jednostka].Tekst, pola[k.Jednostka].Dlugosc)
        : QByteArray();
    bool fahrenheit = m_fahrenheit;
    if (!m_jestUdany) {
        m_jednostka = QByteArray(jednostka.constData(), jednostka.size());
        m_fahrenheit = fahrenheit = wFahrenheitach(m_jednostka);
        r.Jednostka = m_jednostka.isEmpty() ? QStringLiteral("\u00B0C") : QString::fromUtf8(m_jednostka);
    } else if (!jednostka.isEmpty() && jednostka != m_jednostka) {
        fahrenheit = wFahrenheitach(jednostka);
    }
    double kelviny = naKelviny(wartosci[kTemperatura], fahrenheit);
    if (!(kelviny > 0)) { // below absolute zero: not a reading
        ++r.Pominiete;
        return;
    }
    if (fahrenheit != m_fahrenheit) {
        for (int w = 0; w < kIleWielkosci; ++w) {
            if (maWartosc[w] && kWielkosci[w].JakTemperatura)
                wartosci[w] = zKelvinow(naKelviny(wartosci[w], fahrenheit), m_fahrenheit);
        }
    }

    ++r.Udane;
    for (int w = 0; w < kIleWielkosci; ++w) {
        if (maWartosc[w])
            r.Wielkosci[w].Dodaj(wartosci[w], czas);
    }
    r.Wielkosci[kTemperatura].SumaArrhenius += arrhenius(kelviny);

    if (m_jestUdany) {
        const int64_t odstep = czas.Ms - m_poprzedni.Ms;
        if (odstep > kLukaMs)
            r.Luki.push_back({m_poprzedni, czas});
        const double sekundy = double(std::clamp<int64_t>(odstep, 0, kLukaMs)) / kMsSekundy;
        for (size_t i = 0; i < r.Limity.size(); ++i) {
            const int w = m_limitWielkosc[i];
            if (w < 0 || !m_ostatnieJest[w])
                continue;
            const double granica = r.Limity[i].Limit.Wartosc;
            if (m_limitGorny[i] ? m_ostatnie[w] > granica : m_ostatnie[w] < granica)
                r.Limity[i].Sekundy += sekundy;
        }
    }
    if (!m_jestUdany || czas.Ms < r.PierwszyUdany.Ms)
        r.PierwszyUdany = czas;
    if (!m_jestUdany || czas.Ms > r.OstatniUdany.Ms)
        r.OstatniUdany = czas;
    m_jestUdany = true;
    m_poprzedni = czas;
    for (int w = 0; w < kIleWielkosci; ++w) {
        m_ostatnie[w] = wartosci[w];
        m_ostatnieJest[w] = maWartosc[w];
    }

    if (!r.Wykres.empty()) {
        const int64_t wOkresie = czas.LokalneMs() - r.WykresOdMs;
        const int64_t dlugosc = r.WykresDoMs - r.WykresOdMs;
        const int i = int(std::clamp<int64_t>(wOkresie * kKubelkiWykresu / dlugosc, 0, kKubelkiWykresu - 1));
        TKubelek &b = r.Wykres[size_t(i)];
        const int seria[2] = {kTemperatura, kWilgotnosc};
        for (int s = 0; s < 2; ++s) {
            if (!maWartosc[seria[s]])
                continue;
            const float v = float(wartosci[seria[s]]);
            if (!b.Jest[s] || v < b.Min[s])
                b.Min[s] = v;
            if (!b.Jest[s] || v > b.Max[s])
                b.Max[s] = v;
            b.Jest[s] = true;
        }
    }
}

void TLicznikRaportu::Zakoncz()
{
    for (size_t i = 0; i < m_raport.Limity.size(); ++i) {
        const int w = m_limitWielkosc[i];
        m_raport.Limity[i].Mierzone = w >= 0 && m_raport.Wielkosci[w].Ile > 0;
    }
}

bool LiczRaport(const TOpcjeRaportu &A_Opcje, TRaport &A_Raport, QString &A_Blad)
{
    const QFileInfo info(A_Opcje.Folder);
    if (!info.exists()) {
        A_Blad = QStringLiteral("no such folder: %1").arg(A_Opcje.Folder);
        return false;
    }
    if (!info.isDir()) {
        A_Blad = QStringLiteral("not a folder: %1").arg(A_Opcje.Folder);
        return false;
    }
    QDir folder(A_Opcje.Folder);
    if (!info.isReadable() || !info.isExecutable() || !folder.isReadable()) {
        A_Blad = QStringLiteral("cannot read the folder %1").arg(A_Opcje.Folder);
        return false;
    }
    if (A_Opcje.Od.isValid() && A_Opcje.Do.isValid() && A_Opcje.Od > A_Opcje.Do) {
        A_Blad = QStringLiteral("the period ends (%1) before it starts (%2)")
                     .arg(A_Opcje.Do.toString(kFormatDnia), A_Opcje.Od.toString(kFormatDnia));
        return false;
    }

    // The day files, oldest first; the date is checked on the name.
    std::vector<std::pair<QDate, QString>> dni;
    const QStringList nazwy = folder.entryList({QStringLiteral("*-*-*.csv")}, QDir::Files, QDir::Name);
    for (const QString &nazwa : nazwy) {
        const QDate dzien = QDate::fromString(nazwa.left(10), kFormatDnia);
        if (nazwa.size() == kDlugoscNazwyPliku && dzien.isValid())
            dni.emplace_back(dzien, folder.filePath(nazwa));
    }
    QDate od = A_Opcje.Od, doDnia = A_Opcje.Do;
    if (!dni.empty()) {
        if (!od.isValid())
            od = doDnia.isValid() ? std::min(dni.front().first, doDnia) : dni.front().first;
        if (!doDnia.isValid())
            doDnia = std::max(dni.back().first, od);
    }

    TLicznikRaportu licznik(od, doDnia, A_Opcje.Limity);
    TRaport &r = licznik.Raport();
    czytajUrzadzenie(A_Opcje.Folder, r.Urzadzenie);
    std::vector<char> blok(static_cast<size_t>(kBlok));
    for (const auto &[dzien, sciezka] : dni) {
        if (dzien < od || dzien > doDnia)
            continue;
        QFile plik(sciezka);
        if (!plik.open(QIODevice::ReadOnly)) {
            r.NieczytelnePliki << QStringLiteral("%1 (%2)").arg(QFileInfo(sciezka).fileName(), plik.errorString());
            continue;
        }
        licznik.NowyPlik();
        for (;;) {
            const qint64 ile = plik.read(blok.data(), kBlok);
            if (ile < 0) {
                r.NieczytelnePliki << QStringLiteral("%1 (%2)").arg(QFileInfo(sciezka).fileName(), plik.errorString());
                break;
            }
            if (ile == 0)
                break;
            licznik.Dane(blok.data(), ile);
        }
        licznik.KoniecPliku();
    }
    if (od.isValid() && doDnia.isValid())
        czytajAlarmy(A_Opcje.Folder, dniDaty(od), dniDaty(doDnia), r);
    licznik.Zakoncz();
    A_Raport = std::move(r);
    return true;
}

QJsonObject RaportJson(const TRaport &A_Raport)
{
    const TRaport &r = A_Raport;
    QJsonObject o;
    auto data = [](const QDate &A_Data) {
        return A_Data.isValid() ? QJsonValue(A_Data.toString(kFormatDnia)) : QJsonValue(QJsonValue::Null);
    };
    o.insert(QStringLiteral("from"), data(r.Od));
    o.insert(QStringLiteral("to"), data(r.Do));

    QJsonObject urzadzenie;
    urzadzenie.insert(QStringLiteral("port"), r.Urzadzenie.Port);
    urzadzenie.insert(QStringLiteral("address"), r.Urzadzenie.Adres);
    const std::pair<const char *, QString> opis[] = {{"name", r.Urzadzenie.Nazwa},
                                                     {"model", r.Urzadzenie.Model},
                                                     {"serial", r.Urzadzenie.NumerSeryjny},
                                                     {"firmware", r.Urzadzenie.Firmware}};
    for (const auto &para : opis) {
        if (!para.second.isEmpty())
            urzadzenie.insert(QLatin1String(para.first), para.second);
    }
    if (!r.Urzadzenie.InneZrodla.isEmpty())
        urzadzenie.insert(QStringLiteral("other_sources"), QJsonArray::fromStringList(r.Urzadzenie.InneZrodla));
    o.insert(QStringLiteral("device"), urzadzenie);

    o.insert(QStringLiteral("good_readings"), double(r.Udane));
    o.insert(QStringLiteral("failed_readings"), double(r.Nieudane));
    o.insert(QStringLiteral("skipped_lines"), double(r.Pominiete));
    o.insert(QStringLiteral("files"), r.Pliki);
    if (!r.NieczytelnePliki.isEmpty())
        o.insert(QStringLiteral("unreadable_files"), QJsonArray::fromStringList(r.NieczytelnePliki));
    o.insert(QStringLiteral("coverage"), liczbaJson(r.Pokrycie()));

    QJsonArray luki;
    for (const TLuka &l : r.Luki)
        luki.append(QJsonObject{{QStringLiteral("start"), TekstCzasu(l.Od)}, {QStringLiteral("end"), TekstCzasu(l.Do)}});
    o.insert(QStringLiteral("gaps"), luki);

    QJsonObject limity;
    for (const TWynikLimitu &l : r.Limity) {
        limity.insert(l.Limit.Nazwa,
                      QJsonObject{{QStringLiteral("limit"), l.Limit.Wartosc},
                                  {QStringLiteral("seconds"),
                                   l.Mierzone ? QJsonValue(l.Sekundy) : QJsonValue(QJsonValue::Null)}});
    }
    o.insert(QStringLiteral("limits"), limity);

    for (int w = 0; w < kIleWielkosci; ++w) {
        const TStatystyka &s = r.Wielkosci[w];
        const QString klucz = QLatin1String(kWielkosci[w].Kolumna);
        if (s.Ile == 0) {
            // Temperature and humidity are always named; a device without
            // humidity has it null. Derived quantities only when recorded.
            if (w == kTemperatura || w == kWilgotnosc)
                o.insert(klucz, QJsonValue(QJsonValue::Null));
            continue;
        }
        QJsonObject q;
        q.insert(QStringLiteral("count"), double(s.Ile));
        q.insert(QStringLiteral("min"), s.Min);
        q.insert(QStringLiteral("min_time"), TekstCzasu(s.MinCzas));
        q.insert(QStringLiteral("max"), s.Max);
        q.insert(QStringLiteral("max_time"), TekstCzasu(s.MaxCzas));
        q.insert(QStringLiteral("mean"), s.Srednia);
        q.insert(QStringLiteral("stdev"), liczbaJson(s.Odchylenie()));
        if (w == kTemperatura) {
            q.insert(QStringLiteral("mkt"), liczbaJson(r.Mkt()));
            q.insert(QStringLiteral("unit"), r.Jednostka);
        }
        o.insert(klucz, q);
    }

    QJsonArray alarmy;
    for (const TWpisLoguAlarmow &a : r.Alarmy) {
        alarmy.append(QJsonObject{{QStringLiteral("time"), a.Czas},
                                  {QStringLiteral("event"), a.Zdarzenie},
                                  {QStringLiteral("alarm"), a.Alarm},
                                  {QStringLiteral("value"), a.Wartosc},
                                  {QStringLiteral("limit"), a.Limit},
                                  {QStringLiteral("unit"), a.Jednostka},
                                  {QStringLiteral("user"), a.Uzytkownik}});
    }
    o.insert(QStringLiteral("alarms"), alarmy);
    if (r.AlarmyPoza > 0)
        o.insert(QStringLiteral("alarms_not_listed"), double(r.AlarmyPoza));
    return o;
}
