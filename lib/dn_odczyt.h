// One completed reading of one device, made once from the measurement
// transaction's record, and what every output makes of it: the window's
// digits and chart, the recording, rh_poll's lines and the MQTT state
// message all render this record and never decode the transaction's again.
#pragma once

#include "dn_alarmy.h"
#include "dn_thr_trans_rh.h"
#include "dn_wilgotnosc.h"

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayList>
#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <array>
#include <optional>

// A device of a line as the outputs name it: where it is, what the user
// called it and, once it has answered an identification, what it is.
struct TUrzadzenieLinii
{
    QString port; // as given: "COM1", a device path
    int address = 0;
    QString name; // the user's name for it; empty when none was given
    // From the identification; empty until the device has answered one.
    QString model;    // "FWTH-01"
    QString serial;   // "12345"
    QString firmware; // "1.07"
    // Whether it measures humidity: unknown until its identification or its
    // first good reading tells.
    std::optional<bool> humidity;

    // The bridge that reads it (its MQTT id); empty outside a bridge.
    QString bridge;

    // An identifier for topics, unique ids and archive folders, the same
    // across bridges and adapters: the name when the user gave one; else the
    // model and serial number once the device has told them
    // ("FWTH-01_12345"), so a device moved to another adapter or bridge
    // stays the same entity; else where it is: a network port's host and
    // TCP port ("gw1_4001_3"), or the bridge and the adapter ("line1_ttyUSB0_3").
    // Letters, digits, '_' and '-' only.
    QString id() const;
    // The identifier the first bridges gave the device (its name, else
    // "ttyUSB0_3"): what an installation moving over leaves behind.
    QString idDawne() const;
};

// The labels an identification gives a device: its model (or its type and
// variant when the model has no name), serial number where the device
// reports one, firmware, and whether it measures humidity.
void UzupelnijZIdentyfikacji(TUrzadzenieLinii &A_Urzadzenie, const TPWT_ID_Informacja &A_Id);

struct TOdczyt
{
    QDateTime Czas; // when the reading completed: one instant, in the local offset it was taken in
    TUrzadzenieLinii Urzadzenie;
    std::optional<double> Temperatura; // in the device's unit; none for a failed reading
    std::optional<double> Wilgotnosc;  // percent; none for a failure or a device without it
    bool Fahrenheit = false;
    uint8_t StatusUrzadzenia = 0; // the reply's status byte (bit 4 Fahrenheit, bits 6-7 the door)
    uint8_t TrybPracy = 0;        // the reply's mode byte
    int Status = ST_OK;           // the transaction's status: 0, or why it failed (300)
    TPrzyczyna Przyczyna;         // what made it fail; nothing for a good reading
    // Dew point and the other humidity quantities; none of them for a failed
    // reading or a device without humidity.
    TWielkosciPochodne Pochodne;
    // The alarms set for the device, and those active after this reading.
    TZbiorAlarmow AlarmyUstawione;
    TZbiorAlarmow Alarmy;

    bool Udany() const { return Status == ST_OK && Temperatura.has_value(); }
    // "°C" or "°F"; empty without a temperature.
    QString Jednostka() const;
    // 'C' or 'F', whatever the reading holds.
    QChar JednostkaLitera() const { return Fahrenheit ? QLatin1Char('F') : QLatin1Char('C'); }
};

// The reading of a completed measurement transaction, taken at A_Czas, with
// its derived quantities at the air pressure given.
TOdczyt OdczytPomiaru(const TRH_Parametry_Biezace &A_Dane, const TUrzadzenieLinii &A_Urzadzenie,
                      const QDateTime &A_Czas, double A_CisnienieHpa = kCisnienieNormalneHpa);
// The derived quantities of a reading's values (also one read back from a file).
void UzupelnijPochodne(TOdczyt &A_Odczyt, double A_CisnienieHpa = kCisnienieNormalneHpa);
// Judges the reading by the device's alarms and notes the result in it.
TWynikAlarmow OcenAlarmy(TAlarmy &A_Alarmy, TOdczyt &A_Odczyt);

// The derived quantities in the order of their columns and fields:
// dew_point, frost_point, absolute_humidity, mixing_ratio, enthalpy.
struct TPoleWielkosci
{
    const char *Nazwa;
    std::optional<double> TWielkosciPochodne::*Pole;
};
extern const std::array<TPoleWielkosci, 5> kPolaPochodnych;

// Why a reading failed, in the words its line and its file keep: the cause,
// or the status's own text where the cause tells nothing. Empty for a good one.
QString PrzyczynaOdczytu(const TOdczyt &A_Odczyt);

// --- Renderings for other programs ---------------------------------------------------------

// UTC, RFC 3339 with milliseconds: "2026-12-10T13:51:45.123Z".
QString CzasUtc(const QDateTime &A_Czas);
// Local with milliseconds and the offset: "2026-12-10T18:03:04.250+01:00".
QByteArray CzasLokalny(const QDateTime &A_Czas);

// {"time", "port", "address", "name", "model", "serial", "temperature",
//  "humidity", "unit", "status", "cause", "dew_point", "frost_point",
//  "absolute_humidity", "mixing_ratio", "enthalpy", "alarms"}; a value the
//  reading lacks is null; "alarms" lists the active ones.
QJsonObject OdczytJson(const TOdczyt &A_Odczyt);

// fenwire,port=…,address=…,name=…,serial=… temperature=…,humidity=…,dew_point=… <ns>
// A value the reading lacks is left out; a failed reading carries its status
// field instead. Every alarm set for the device is a boolean field
// (temperature_high=true).
QString OdczytInflux(const TOdczyt &A_Odczyt);

// The cause as a CSV column or a JSON field holds it: "200 Device not
// responding" (an exchange status leads its words); empty when nothing failed.
QString PolePrzyczyny(const TPrzyczyna &A_Przyczyna);
// An outcome with its cause: "0 Connected", "300 Device not responding
// (200)" for a silent device, "1 permission denied on /dev/ttyUSB0".
QString OpisWyniku(int A_Status, const TPrzyczyna &A_Przyczyna);

// --- CSV -------------------------------------------------------------------------------------

// The one CSV writer of the program: the recording's day files and
// rh_poll's CSV output. Fields are joined by commas, a line ends in "\n".
// A text field never holds a line break (it would end the record; it
// becomes a blank), and is quoted as CSV has it: when it needs to be, or
// always where a format has always quoted its texts.
namespace Csv {
enum class Cudzyslow { GdyTrzeba, Zawsze };
QByteArray Tekst(const QString &A_Tekst, Cudzyslow A_Kiedy = Cudzyslow::GdyTrzeba);
QByteArray Liczba(const std::optional<double> &A_Wartosc, int A_Miejsc = 1);
QByteArray Linia(const QByteArrayList &A_Pola);
// The fields of one line (without its line end); false when a quote is not closed.
bool Podziel(const QByteArray &A_Linia, QByteArrayList &A_Pola);
} // namespace Csv
