// The monitor's own settings for what its readings mean: the air pressure
// the derived quantities are computed at, which quantity the lower digits
// show, and the alarms with their limits (the keys rh_poll takes) and the
// sound. Read and written here; the "Alarm limits" dialog only fills its
// controls from them and stores its controls into them.
//
// fen_mon.ini:
//   [derived]
//   pressure=1013.25            ; hPa, for mixing ratio and enthalpy
//   lower-digits=dew-point      ; humidity (the default), dew-point, frost-point,
//                               ; absolute-humidity, mixing-ratio, enthalpy
//   [alarms]
//   temperature-high=25         ; and every other key rh_poll's [alarms] takes
//   sound=1                     ; the monitor's own: beep until acknowledged
#pragma once

#include "dn_alarmy.h"
#include "dn_odczyt.h"

#include <QtCore/QString>
#include <QtWidgets/QDialog>
#include <array>
#include <optional>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;

// What the lower digits show.
enum class TDolneCyfry : uint8_t {
    Wilgotnosc,
    PunktRosy,
    PunktSzronu,
    WilgotnoscBezwzgledna,
    StosunekZmieszania,
    Entalpia,
};
constexpr int kDolneCyfryLiczba = 6;

struct TOpisDolnych
{
    const char *Klucz;  // "dew-point": the value of lower-digits=
    const char *Nazwa;  // "Dew point": the menu and the label beside the digits
    // The derived quantity shown; none for the humidity itself.
    std::optional<double> TWielkosciPochodne::*Pole;
    // The unit: "%" and "g/m³"...; empty: the device's temperature unit.
    const char *Jednostka;
};
const TOpisDolnych &OpisDolnych(TDolneCyfry A_Co);
std::optional<TDolneCyfry> DolneZKlucza(const QString &A_Klucz);
// The unit beside the digits for a reading in A_Jednostka ("°C", "°F").
QString JednostkaDolnych(TDolneCyfry A_Co, const QString &A_JednostkaTemperatury);
// The value the lower digits show for a reading; none when it cannot be known.
std::optional<double> WartoscDolnych(TDolneCyfry A_Co, const TOdczyt &A_Odczyt);

// Every derived value of a reading, a line each ("Dew point: 9.27 °C"); a
// quantity that cannot be known says so.
QString OpisPochodnych(const TOdczyt &A_Odczyt, double A_CisnienieHpa);

inline constexpr char kSekcjaPochodnych[] = "derived";
inline constexpr char kSekcjaAlarmow[] = "alarms";

struct TUstawieniaPochodnych
{
    double CisnienieHpa = kCisnienieNormalneHpa;
    TDolneCyfry Dolne = TDolneCyfry::Wilgotnosc;
};

struct TUstawieniaAlarmowOkna
{
    TUstawieniaAlarmow Alarmy;
    bool Dzwiek = false;
};

// Both read from A_Ini; an empty string, or what is wrong in the file (the
// settings then keep their defaults for the section at fault, so a typo
// cannot switch an alarm off unseen: the window shows the words).
QString CzytajUstawieniaPochodnych(const QString &A_Ini, TUstawieniaPochodnych &A_Ustawienia);
QString CzytajUstawieniaAlarmowOkna(const QString &A_Ini, TUstawieniaAlarmowOkna &A_Ustawienia);
// Only the keys that changed, every other line of the file byte for byte.
// A limit that was in the file and is now removed is written "off"; a
// default that was in the file is written as the default.
bool ZapiszUstawieniaPochodnych(const QString &A_Ini, const TUstawieniaPochodnych &A_Ustawienia);
bool ZapiszUstawieniaAlarmowOkna(const QString &A_Ini, const TUstawieniaAlarmowOkna &A_Ustawienia);

// The "Alarm limits" dialog: the six limits, delay, hysteresis, no-data,
// the sound and the air pressure. An empty limit is not watched. OK is
// refused, with the words beside the fields, while the settings do not
// hold together.
class TForm_Alarmy : public QDialog
{
    Q_OBJECT

public:
    TForm_Alarmy(const TUstawieniaAlarmowOkna &A_Alarmy, double A_CisnienieHpa, const QString &A_JednostkaTemperatury,
                 QWidget *parent = nullptr);

    const TUstawieniaAlarmowOkna &Alarmy() const { return m_alarmy; }
    double CisnienieHpa() const { return m_cisnienie; }

    // By object name: limit fields "ed_temperature-high"..., "ed_delay",
    // "ed_hysteresis", "ed_no-data", "ed_pressure"; "cb_sound"; "lab_error".
    void accept() override;

private:
    bool Przejmij(QString &A_Blad);

    TUstawieniaAlarmowOkna m_alarmy;
    double m_cisnienie;
    std::array<QLineEdit *, kAlarmyProgowe> m_progi{};
    QLineEdit *m_opoznienie;
    QLineEdit *m_histereza;
    QLineEdit *m_brakDanych;
    QLineEdit *m_cisnienieEd;
    QCheckBox *m_dzwiek;
    QLabel *m_blad;
};
