// What a reading of temperature and relative humidity means for the air:
// its dew point and frost point, absolute humidity, mixing ratio and
// specific enthalpy. Widget-free, so that the monitor, rh_poll and the MQTT
// bridge compute the same numbers.
//
// Sources of the formulas (all in the SI edition of the ASHRAE Handbook —
// Fundamentals, 2017, chapter 1 "Psychrometrics"):
//   - saturation vapour pressure over ice and over liquid water: Hyland and
//     Wexler (1983), as ASHRAE eq. 5 (ice) and eq. 6 (water) give them;
//   - relative humidity, RH = 100 pw / pws (eq. 22), taken over liquid water
//     at every temperature, as transmitters and meteorology (WMO) define it;
//   - dew point and frost point: the temperature at which eq. 6 (water) or
//     eq. 5 (ice) gives pw, found by Newton's method on those equations, not
//     by ASHRAE's regression (eq. 37 and 38 in 2017, 39 and 40 in the 2005 to
//     2013 editions), whose ice branch is off by 0.6 °C at −40 °C;
//   - mixing ratio, W = 0.621945 pw / (p − pw) (eq. 20; eq. 22 in 2009);
//   - specific enthalpy, h = 1.006 t + W (2501 + 1.86 t) kJ/kg dry air (eq. 30);
//   - absolute humidity, the vapour density of the perfect gas, pw / (Rw T),
//     with Rw = 461.524 J/(kg·K) (eq. 2).
// ASHRAE states eq. 5 for −100 to 0 °C and eq. 6 for 0 to 200 °C; Hyland and
// Wexler fitted eq. 5 up to the triple point (0.01 °C) and eq. 6 from
// 173.15 K, so it holds over supercooled water down to −100 °C as well, which
// the dew point below 0 °C needs.
#pragma once

#include <QtCore/QString>
#include <optional>

// The scale a device reports its temperature in; dew and frost point are
// given back in it.
enum class TSkala { Celsjusz, Fahrenheit };

// "°C" or "°F" as a reading carries its unit ("C" and "F" too); none for
// anything else, an empty unit of a failed reading included.
std::optional<TSkala> SkalaZJednostki(const QString &A_Jednostka);

// Standard sea-level pressure, the pressure setting's default.
constexpr double kCisnienieNormalneHpa = 1013.25;
// The pressure setting's bounds: from the air on a high mountain to a room
// kept at a slight overpressure, with room to spare. A pressure outside
// them is a mistake in the setting, not air a transmitter hangs in.
constexpr double kCisnienieMinHpa = 100.0;
constexpr double kCisnienieMaxHpa = 2000.0;
bool CisnienieDozwolone(double A_CisnienieHpa);

// The range of temperatures eq. 5 and 6 were fitted over, in °C. A reading
// outside it (a broken sensor's −273 or 850 °C) has no derived values.
constexpr double kTemperaturaMinC = -100.0;
constexpr double kTemperaturaMaxC = 200.0;

// A relative humidity this far beyond 0 or 100 % is still taken, as 0 or
// 100 %: a wet sensor reads a few percent above saturation within its
// calibration tolerance, and that is when condensation is being watched.
// Further out the reading is not of air, and nothing is derived from it.
constexpr double kTolerancjaWilgotnosci = 5.0;

struct TWielkosciPochodne
{
    std::optional<double> PunktRosy;             // over water, in the device's scale
    std::optional<double> PunktSzronu;           // over ice, while the dew point is below 0 °C
    std::optional<double> WilgotnoscBezwzgledna; // g of water vapour per m³ of moist air
    std::optional<double> StosunekZmieszania;    // g of water vapour per kg of dry air
    std::optional<double> Entalpia;              // kJ per kg of dry air

    bool Puste() const
    {
        return !PunktRosy && !PunktSzronu && !WilgotnoscBezwzgledna && !StosunekZmieszania && !Entalpia;
    }
};

// Everything that can be derived from one reading. A value is none when it
// cannot be known, never zero: without a temperature or a humidity (a failed
// reading, a device without humidity), with an input that is not finite or
// out of range, without a dew point for dry air (RH 0 %: there is none), a
// frost point while the dew point is at or above 0 °C, and a mixing ratio
// and enthalpy when the pressure is not a pressure or the vapour's exceeds
// it (air above the boiling point).
TWielkosciPochodne WielkosciPochodne(std::optional<double> A_Temperatura, std::optional<double> A_Wilgotnosc,
                                     TSkala A_Skala, double A_CisnienieHpa = kCisnienieNormalneHpa);
// The same for a reading that carries its unit as text ("°C", "°F"); all
// none when the unit is neither.
TWielkosciPochodne WielkosciPochodne(std::optional<double> A_Temperatura, std::optional<double> A_Wilgotnosc,
                                     const QString &A_Jednostka, double A_CisnienieHpa = kCisnienieNormalneHpa);

// The building blocks, in SI: temperatures in °C, pressures in Pa. None
// outside the equations' range or for input that is not finite.
std::optional<double> CisnienieNasyceniaNadWoda(double A_TemperaturaC); // eq. 6
std::optional<double> CisnienieNasyceniaNadLodem(double A_TemperaturaC); // eq. 5, up to 0.01 °C
// The temperature at which eq. 6 (water) or eq. 5 (ice) gives A_CisnieniePa.
std::optional<double> PunktRosyZCisnienia(double A_CisnieniePa);
std::optional<double> PunktSzronuZCisnienia(double A_CisnieniePa);

double CelsjuszNaFahrenheit(double A_C);
double FahrenheitNaCelsjusz(double A_F);
