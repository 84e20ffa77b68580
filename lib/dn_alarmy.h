// Alarms on the readings: limits for temperature, humidity and dew point
// with a delay and a hysteresis, and an alarm for readings that stop coming.
// The monitor and rh_poll share this unit: the same settings, the same
// decisions, the same alarm log line. No widgets here.
//
// How an alarm changes state (evaluated once per reading, TAlarmy::Ocen):
//   - A value alarm is raised when its value has been beyond its limit
//     (above a high limit, below a low one) for `delay` seconds: from the
//     first good reading beyond it to a good reading still beyond it. With
//     a delay of 0 the first reading beyond raises it.
//   - It clears when a good reading is back inside the limit by more than
//     the hysteresis (its quantity's own, else the common one).
//   - A good reading inside the limit, while the alarm is not raised, starts
//     the delay afresh.
//   - A failed reading, or a reading without the alarm's quantity (a device
//     without humidity, a dew point that cannot be known), neither raises
//     nor clears the alarm, and leaves the delay running: it tells nothing
//     about the value, and a line that loses a reading now and then must not
//     hide a lasting excursion. The raise waits for a good reading beyond.
//   - `no-data` is raised when no good reading has come for its seconds
//     (counted from the first evaluation when none has come at all), and is
//     cleared by the next good reading. Without readings at all (a port that
//     is gone) the caller keeps time with TAlarmy::Uplyw.
//   - Changed settings (TAlarmy::Ustaw) take effect at the next reading: an
//     active alarm stays raised until a reading is inside its new limit by
//     more than the hysteresis; an alarm whose limit was removed clears at
//     the next evaluation (with no limit in its event); a running delay
//     keeps its start while the value stays beyond the new limit.
//   - Times are the readings' own. A clock set back does not stretch a
//     delay by the step: the delay and the no-data time restart from the
//     earlier time.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// The quantities alarms watch, each in its own unit: temperature and dew
// point in the device's scale, humidity in %.
enum class TWielkoscAlarmu : uint8_t { Temperatura, Wilgotnosc, PunktRosy };
constexpr int kWielkosciAlarmow = 3;

// Every alarm, in the order outputs list them.
enum class TAlarm : uint8_t {
    TemperaturaWysoka,
    TemperaturaNiska,
    WilgotnoscWysoka,
    WilgotnoscNiska,
    PunktRosyWysoki,
    PunktRosyNiski,
    BrakDanych,
};
constexpr int kLiczbaAlarmow = 7;
// The alarms with a limit: the first six.
constexpr int kAlarmyProgowe = 6;

// "temperature-high", ..., "no-data": the name in settings, jsonl, MQTT
// topics, the alarm log and the windows.
QString NazwaAlarmu(TAlarm A_Alarm);
// "temperature_high", ...: the name as an influx field.
QString NazwaAlarmuInflux(TAlarm A_Alarm);
std::optional<TAlarm> AlarmZNazwy(const QString &A_Nazwa);
// The quantity a value alarm watches; none for no-data.
std::optional<TWielkoscAlarmu> WielkoscAlarmu(TAlarm A_Alarm);
bool AlarmWysoki(TAlarm A_Alarm);

// A set of alarms (active ones, configured ones).
class TZbiorAlarmow
{
public:
    bool Zawiera(TAlarm A_Alarm) const { return m_bity & bit(A_Alarm); }
    void Dodaj(TAlarm A_Alarm) { m_bity |= bit(A_Alarm); }
    void Usun(TAlarm A_Alarm) { m_bity &= static_cast<uint8_t>(~bit(A_Alarm)); }
    bool Pusty() const { return m_bity == 0; }
    int Ile() const;
    // In the order of TAlarm.
    std::vector<TAlarm> Lista() const;
    // Their names, in the order of TAlarm: jsonl's "alarms" array.
    QStringList Nazwy() const;
    // The set as one byte, for a record that keeps many readings small.
    uint8_t Bity() const { return m_bity; }
    static TZbiorAlarmow ZBitow(uint8_t A_Bity)
    {
        TZbiorAlarmow z;
        z.m_bity = A_Bity;
        return z;
    }
    bool operator==(const TZbiorAlarmow &A_Inny) const { return m_bity == A_Inny.m_bity; }
    bool operator!=(const TZbiorAlarmow &A_Inny) const { return m_bity != A_Inny.m_bity; }

private:
    static uint8_t bit(TAlarm A_Alarm) { return static_cast<uint8_t>(1u << static_cast<unsigned>(A_Alarm)); }
    uint8_t m_bity = 0;
};

// ---------------------------------------------------------------------------
// Settings

struct TUstawieniaAlarmow
{
    static constexpr double kHisterezaDomyslna = 0.5; // of the quantity's unit
    static constexpr double kOpoznienieDomyslne = 0.0; // s

    // The limits, by TAlarm (the first kAlarmyProgowe); none: not watched.
    std::array<std::optional<double>, kAlarmyProgowe> Progi;
    double Opoznienie = kOpoznienieDomyslne;                        // `delay`, s
    double Histereza = kHisterezaDomyslna;                          // `hysteresis`
    std::array<std::optional<double>, kWielkosciAlarmow> Histerezy; // `temperature-hysteresis`...
    std::optional<double> BrakDanych;                               // `no-data`, s; none: off

    std::optional<double> Prog(TAlarm A_Alarm) const;
    void UstawProg(TAlarm A_Alarm, std::optional<double> A_Prog);
    double HisterezaDla(TWielkoscAlarmu A_Wielkosc) const;
    // The alarms that can be raised: those with a limit, and no-data when set.
    TZbiorAlarmow Skonfigurowane() const;
    bool operator==(const TUstawieniaAlarmow &A_Inne) const;
    bool operator!=(const TUstawieniaAlarmow &A_Inne) const { return !(*this == A_Inne); }
};

// The keys of the settings, as `--alarm NAME=VALUE` and an [alarms] section
// name them: the six limits, `delay`, `hysteresis`, `no-data` and
// `temperature-hysteresis`, `humidity-hysteresis`, `dew-point-hysteresis`.
QStringList KluczeAlarmow();

// Sets one key; an empty string when it is taken, else why not, in words
// that name the key (rh_poll exits 2 with it). A limit or `no-data` given
// as "" or "off" is removed, so that a device's section can turn off what
// [alarms] set for every device. Numbers are plain decimals ("21.5", no
// unit); seconds may have a fraction.
QString UstawKluczAlarmu(TUstawieniaAlarmow &A_Ustawienia, const QString &A_Klucz, const QString &A_Wartosc);
// "NAME=VALUE" as `--alarm` takes it.
QString UstawAlarm(TUstawieniaAlarmow &A_Ustawienia, const QString &A_NazwaWartosc);
// What no single key shows: a low limit must be below the high limit of its
// quantity. Empty when the settings hold together.
QString SprawdzUstawieniaAlarmow(const TUstawieniaAlarmow &A_Ustawienia);

// An [alarms] section as its keys and values, in the file's order.
using TKluczeWartosci = std::vector<std::pair<QString, QString>>;
// Applies the keys over A_Ustawienia (so a device's section can be read over
// the common one), then checks them as a whole; an empty string, or the
// first error. On an error A_Ustawienia is left as it was.
QString CzytajSekcjeAlarmow(const TKluczeWartosci &A_Klucze, TUstawieniaAlarmow &A_Ustawienia);
// The keys that differ from the defaults, in the order of KluczeAlarmow();
// CzytajSekcjeAlarmow of them gives the same settings back.
TKluczeWartosci ZapiszSekcjeAlarmow(const TUstawieniaAlarmow &A_Ustawienia);

// ---------------------------------------------------------------------------
// Evaluation

// One reading as the alarms see it.
struct TOdczytAlarmow
{
    QDateTime Czas;                    // when it was taken, local time with its offset
    bool Udany = false;                // a good reading (no transmission fault)
    std::optional<double> Temperatura; // in the device's scale
    std::optional<double> Wilgotnosc;  // %
    std::optional<double> PunktRosy;   // in the device's scale
    QString Jednostka;                 // "°C" or "°F", for the events
};

enum class TRodzajZdarzenia : uint8_t { Podniesienie, Zgaszenie, Potwierdzenie };
// "raise", "clear", "ack": the words of the alarm log.
QString NazwaZdarzenia(TRodzajZdarzenia A_Rodzaj);

struct TZdarzenieAlarmu
{
    QDateTime Czas;
    TRodzajZdarzenia Rodzaj = TRodzajZdarzenia::Podniesienie;
    TAlarm Alarm = TAlarm::TemperaturaWysoka;
    std::optional<double> Wartosc; // the value that raised or cleared it; for no-data the seconds without one
    std::optional<double> Prog;    // the limit; for no-data its seconds
    QString Jednostka;             // of both: "°C", "°F", "%", "s"
    QString Uzytkownik;            // who acknowledged it; empty otherwise
};

// The acknowledgement of an alarm by a user, for the alarm log.
TZdarzenieAlarmu Potwierdzenie(const QDateTime &A_Czas, TAlarm A_Alarm, const QString &A_Uzytkownik);

struct TWynikAlarmow
{
    TZbiorAlarmow Aktywne;                  // after this reading
    // Raises and clears of this reading: no-data first (the reading's coming
    // ends it), then the value alarms in the order of TAlarm.
    std::vector<TZdarzenieAlarmu> Zdarzenia;
};

// The alarms of one device.
class TAlarmy
{
public:
    explicit TAlarmy(const TUstawieniaAlarmow &A_Ustawienia = {});

    // Takes effect at the next evaluation; see the head of this file.
    void Ustaw(const TUstawieniaAlarmow &A_Ustawienia);
    const TUstawieniaAlarmow &Ustawienia() const { return m_ustawienia; }

    // One reading, good or failed.
    TWynikAlarmow Ocen(const TOdczytAlarmow &A_Odczyt);
    // Time passing without a reading: only no-data can be raised; alarms
    // whose limit was removed clear.
    TWynikAlarmow Uplyw(const QDateTime &A_Czas);

    TZbiorAlarmow Aktywne() const;
    // Since when an alarm has been active; invalid when it is not.
    QDateTime Od(TAlarm A_Alarm) const;

    // A user has seen an active alarm (the sound stops): the event for the
    // log, none when the alarm is not active or was acknowledged already.
    // The next raise of the alarm wants acknowledging again.
    std::optional<TZdarzenieAlarmu> Potwierdz(TAlarm A_Alarm, const QDateTime &A_Czas, const QString &A_Uzytkownik);
    // Every active alarm not yet acknowledged, in the order of TAlarm.
    std::vector<TZdarzenieAlarmu> PotwierdzWszystkie(const QDateTime &A_Czas, const QString &A_Uzytkownik);
    TZbiorAlarmow Niepotwierdzone() const;

private:
    struct TStan
    {
        bool Aktywny = false;
        bool Potwierdzony = false;
        QDateTime Od;                     // raised at
        std::optional<qint64> PozaOdMs;   // the first good reading beyond the limit, while not raised
    };

    // Times as ms since the epoch: the readings' QDateTime is turned into
    // one number once per evaluation, not compared as dates by each alarm.
    void ocenProg(TAlarm A_Alarm, const TOdczytAlarmow &A_Odczyt, qint64 A_TerazMs, TWynikAlarmow &A_Wynik);
    void ocenBrakDanych(const QDateTime &A_Czas, qint64 A_TerazMs, bool A_Udany, TWynikAlarmow &A_Wynik);

    TUstawieniaAlarmow m_ustawienia;
    std::array<TStan, kLiczbaAlarmow> m_stany;
    // The last good reading, or the first evaluation before one.
    std::optional<qint64> m_ostatniDobryMs;
    QString m_jednostka; // the device's scale as the last reading gave it
};

// ---------------------------------------------------------------------------
// The alarm log, alarms.csv: its first line, then one line per event.
//   time,event,alarm,value,limit,unit,user
//   2026-12-10T18:03:04.250+01:00,raise,temperature-high,25.60,25,°C,
//   2026-12-10T18:04:10.002+01:00,ack,temperature-high,,,,jan
extern const QByteArray kNaglowekLoguAlarmow;
// The line of an event, ending in "\n" (UTF-8; the time as the recordings
// write it; a text field with a comma or a quote quoted as CSV has it).
QByteArray LiniaLoguAlarmow(const TZdarzenieAlarmu &A_Zdarzenie);
