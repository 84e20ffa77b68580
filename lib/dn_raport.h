// Reports of a period of recorded readings: the figures an auditor signs
// for (minimum, maximum, mean, MKT, coverage, gaps, time beyond limits,
// alarm events) from the day files of one device's recordings folder.
//
// The files are read as a stream in one pass with bounded memory: a month
// of readings at 1 Hz costs what reading its bytes costs, and the chart
// keeps only a minimum and maximum per time bucket. No widgets and no GUI
// here, so the command line, the tests and the monitor share it.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDate>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <cstdint>
#include <vector>

// A moment as a day file has it: milliseconds since the epoch (UTC) and the
// local UTC offset it was written with, so it prints as it was recorded.
struct TCzasRaportu
{
    int64_t Ms = 0;
    int32_t Offset = 0; // seconds east of UTC

    int64_t LokalneMs() const { return Ms + int64_t(Offset) * 1000; }
};

// "2026-12-10T18:03:04.250+01:00", as the day files write it.
QString TekstCzasu(const TCzasRaportu &A_Czas);
// Reads that form (the fraction may be 0 to 9 digits, the offset "Z"); false
// for anything else. Hand-made: QDateTime per line would cost more than the
// rest of the report.
bool CzytajCzas(const char *A_Tekst, qsizetype A_Dlugosc, TCzasRaportu &A_Czas);

// What the report says of each recorded quantity. The day file's column
// names are also the keys of the JSON rendering.
enum TWielkosc : int {
    kTemperatura,
    kWilgotnosc,
    kPunktRosy,
    kPunktSzronu,
    kWilgotnoscBezwzgledna,
    kStosunekZmieszania,
    kEntalpia,
    kIleWielkosci
};

struct TOpisWielkosci
{
    const char *Kolumna;   // in the day file's header and the JSON
    const char *Etykieta;  // as the report prints it
    const char *Jednostka; // empty: the temperature's unit
    bool JakTemperatura;   // converted with the temperature between °C and °F
};
const TOpisWielkosci &OpisWielkosci(int A_Wielkosc);

// A run of more than this without a good reading is a gap.
inline constexpr int64_t kLukaMs = 5000;
// Activation energy over the gas constant for the mean kinetic temperature
// (USP <1079.2>: 83.144 kJ/mol ÷ 8.3144 J/(mol·K)).
inline constexpr double kDeltaHPrzezR = 10000.0;
// Time buckets of the chart over the period: finer than a printed chart's
// pixel columns, small enough to cost nothing.
inline constexpr int kKubelkiWykresu = 2000;
// No line of ours comes near this; longer text is skipped, not gathered.
inline constexpr qsizetype kNajdluzszaLiniaRaportu = 64 * 1024;
// Alarm events listed; more are counted.
inline constexpr int kNajwiecejAlarmow = 2000;
// Other devices named when a folder holds readings of more than one.
inline constexpr int kNajwiecejZrodel = 16;

// A limit: "temperature-high", "temperature-low", "humidity-high",
// "humidity-low", "dew-point-high" or "dew-point-low", in the unit of the
// readings (temperatures in the recording's °C or °F, humidity in percent).
struct TLimit
{
    QString Nazwa;
    double Wartosc = 0;
};
QStringList NazwyLimitow();
// "NAME=VALUE"; false with the reason in words for an unknown name or a
// value that is not a finite number.
bool CzytajLimit(const QString &A_Tekst, TLimit &A_Limit, QString &A_Blad);
// The limits in section [alarms] of the monitor's fen_mon.ini, keys named as
// above; keys that are absent or not numbers are left out.
std::vector<TLimit> LimityZIni(const QString &A_PlikIni);

struct TOpcjeRaportu
{
    QString Folder;
    QDate Od, Do;  // invalid: the first or the last day file present
    std::vector<TLimit> Limity;
};

// One quantity over the good readings: Welford's running mean and sum of
// squares, so a month of readings loses no digits to cancellation.
struct TStatystyka
{
    int64_t Ile = 0;
    double Min = 0, Max = 0;
    TCzasRaportu MinCzas, MaxCzas;
    double Srednia = 0;
    double M2 = 0;
    double SumaArrhenius = 0; // Σ exp(−ΔH/R ÷ T[K]), for the MKT

    void Dodaj(double A_Wartosc, const TCzasRaportu &A_Czas)
    {
        if (Ile == 0 || A_Wartosc < Min) {
            Min = A_Wartosc;
            MinCzas = A_Czas;
        }
        if (Ile == 0 || A_Wartosc > Max) {
            Max = A_Wartosc;
            MaxCzas = A_Czas;
        }
        ++Ile;
        const double d = A_Wartosc - Srednia;
        Srednia += d / double(Ile);
        M2 += d * (A_Wartosc - Srednia);
    }
    // Sample standard deviation (n − 1); NaN below two readings.
    double Odchylenie() const;
};

// From the good reading before to the good reading after.
struct TLuka
{
    TCzasRaportu Od, Do;
};

struct TWynikLimitu
{
    TLimit Limit;
    bool Mierzone = false; // the quantity is in the recording
    double Sekundy = 0;
};

// One line of alarms.csv, its fields as written.
struct TWpisLoguAlarmow
{
    QString Czas, Zdarzenie, Alarm, Wartosc, Limit, Jednostka, Uzytkownik;
};

struct TUrzadzenieRaportu
{
    QString Port;
    int Adres = 0;
    QString Nazwa, Model, NumerSeryjny, Firmware; // from device.json, when there
    QStringList InneZrodla; // "port address" of readings from other devices
};

// The chart's envelope of one time bucket.
struct TKubelek
{
    std::array<float, 2> Min{}, Max{}; // temperature, humidity
    std::array<bool, 2> Jest{};
};

struct TRaport
{
    QDate Od, Do;
    TUrzadzenieRaportu Urzadzenie;
    QString Jednostka; // of the temperatures: "°C" or "°F"
    std::array<TStatystyka, kIleWielkosci> Wielkosci;
    std::array<bool, kIleWielkosci> Zapisane{}; // a column of the files
    int64_t Udane = 0;     // good readings
    int64_t Nieudane = 0;  // failed readings
    int64_t Pominiete = 0; // torn or unreadable lines, skipped
    int Pliki = 0;         // day files read
    QStringList NieczytelnePliki;
    TCzasRaportu PierwszyUdany, OstatniUdany;
    std::vector<TLuka> Luki;
    std::vector<TWynikLimitu> Limity;
    std::vector<TWpisLoguAlarmow> Alarmy;
    int64_t AlarmyPoza = 0; // events beyond kNajwiecejAlarmow
    // The chart: kKubelkiWykresu buckets over the period in local time.
    int64_t WykresOdMs = 0, WykresDoMs = 0;
    std::vector<TKubelek> Wykres;

    // 100 × good readings ÷ seconds from the first to the last good one.
    double Pokrycie() const;
    // The mean kinetic temperature in the readings' unit; NaN without one.
    double Mkt() const;
};

// Reads the day files of a folder in one pass. Each call takes whole lines
// as they come in blocks of any size, so the tests and the fuzzer drive it
// as the files are read.
//
// Definitions the report rests on:
// - a good reading has status 0 and a temperature; a failed one is missing;
// - a line with fewer fields than its file's header, or without its final
//   newline, is torn: skipped and counted, as is a line that does not read;
// - a line whose local date is outside the period is left out;
// - gaps and time beyond limits go from one good reading to the next in the
//   order recorded; a clock set back makes no negative time;
// - each good reading beyond a limit counts the time to the next good
//   reading, at most kLukaMs: the time it stands for when none follows
//   soon, so an outage is not taken as time beyond the limit;
// - temperatures recorded in the other unit are converted to the first
//   good reading's unit.
class TLicznikRaportu
{
public:
    TLicznikRaportu(const QDate &A_Od, const QDate &A_Do, const std::vector<TLimit> &A_Limity);

    void NowyPlik();
    void Dane(const char *A_Dane, qsizetype A_Ile);
    // What is left without its newline is torn.
    void KoniecPliku();
    TRaport &Raport() { return m_raport; }
    // The closing figures (limits' names and the like); once, at the end.
    void Zakoncz();

private:
    struct Kolumny
    {
        int Czas = -1, Temperatura = -1, Status = -1, Jednostka = -1, Port = -1, Adres = -1;
        std::array<int, kIleWielkosci> Wielkosc{};
        int Pol = 0;
        bool Jest = false;
    };
    void linia(const char *A_Tekst, qsizetype A_Dlugosc);
    void naglowek(const char *A_Tekst, qsizetype A_Dlugosc);
    void odczyt(const char *A_Tekst, qsizetype A_Dlugosc);
    void zrodlo(const QByteArray &A_Port, const QByteArray &A_Adres);
    double arrhenius(double A_Kelviny);

    // exp(−ΔH/RT) of the temperatures met, by the value's bits.
    static constexpr int kBityPamieciArrheniusa = 12;
    struct TArrhenius
    {
        double Kelviny = 0, Wartosc = 0;
        bool Jest = false;
    };
    std::vector<TArrhenius> m_pamiecArrheniusa = std::vector<TArrhenius>(size_t(1) << kBityPamieciArrheniusa);

    TRaport m_raport;
    Kolumny m_kolumny;
    bool m_poczatekPliku = true;
    QByteArray m_reszta;       // a line split across blocks
    bool m_zaDluga = false;    // the line being read is past kNajdluzszaLiniaRaportu
    int64_t m_odDnia = 0, m_doDnia = 0; // the period in days since the epoch
    QByteArray m_jednostka;    // of the first good reading, as written
    bool m_fahrenheit = false;
    bool m_jestUdany = false;
    TCzasRaportu m_poprzedni;  // the last good reading
    std::vector<int> m_limitWielkosc; // per limit: the quantity, or -1
    std::vector<char> m_limitGorny;
    std::array<double, kIleWielkosci> m_ostatnie{}; // the last good reading's values
    std::array<bool, kIleWielkosci> m_ostatnieJest{};
    QByteArray m_port, m_adres; // the source of the last line
    bool m_jestZrodlo = false;
};

// The whole report of a folder. False, with the reason in words, when the
// folder is missing or cannot be read, or the period ends before it starts.
// A period without a good reading is a report with Udane == 0.
bool LiczRaport(const TOpcjeRaportu &A_Opcje, TRaport &A_Raport, QString &A_Blad);

// The figures as one JSON object, keys as the report names them.
QJsonObject RaportJson(const TRaport &A_Raport);
