#include "dn_wilgotnosc.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double kZeroBezwzgledne = 273.15; // K at 0 °C

// Hyland and Wexler (1983) as ASHRAE Handbook — Fundamentals (2017), ch. 1
// gives them: ln pws = C1/T + C2 + C3 T + C4 T² + C5 T³ + C6 T⁴ + C7 ln T
// over ice (eq. 5) and C8/T + C9 + C10 T + C11 T² + C12 T³ + C13 ln T over
// liquid water (eq. 6); T in K, pws in Pa.
constexpr std::array<double, 7> kLod{-5.6745359e+03, 6.3925247e+00, -9.6778430e-03, 6.2215701e-07,
                                     2.0747825e-09,  -9.4840240e-13, 4.1635019e+00};
constexpr std::array<double, 6> kWoda{-5.8002206e+03, 1.3914993e+00, -4.8640239e-02,
                                      4.1764768e-05,  -1.4452093e-08, 6.5459673e+00};

// Hyland and Wexler fitted eq. 5 up to the triple point, where it meets
// eq. 6 (both give 611.657 Pa); ASHRAE's table switches at 0 °C. Stopping
// at 0 °C would leave no frost point for a dew point a hundredth of a degree
// below it, where the vapour is between eq. 5's and eq. 6's 0 °C pressures.
constexpr double kLodMaxC = 0.01;

// Ratio of the molar masses of water and dry air, as in ASHRAE eq. 20.
constexpr double kStosunekMas = 0.621945;
// Gas constant of water vapour, J/(kg·K): 8314.472 / 18.015268 (ASHRAE eq. 2).
constexpr double kRw = 461.524;
// Eq. 30, kJ/kg: dry air's heat capacity, the vapour's enthalpy at 0 °C and
// its heat capacity.
constexpr double kCpPowietrza = 1.006;
constexpr double kEntalpiaPary0 = 2501.0;
constexpr double kCpPary = 1.86;

constexpr double kPaNaHpa = 100.0;
constexpr double kGNaKg = 1000.0;

// Newton's method on ln pws converges in three or four steps from the first
// guess below; the bound only stops a pathological input from looping.
constexpr int kKrokiNewtona = 30;
// A step this small leaves an error of the order of its square (ln pws is
// nearly linear in T): far below what a reading resolves (0.01 °C), and
// well above the round-off of ln pws near 200 °C.
constexpr double kDokladnoscC = 1e-7;

// Magnus's form (WMO-No. 8 annex 4.B constants) only as the starting point
// of Newton's method: within a few tenths of a degree over the whole range.
constexpr double kMagnusA = 17.62;
constexpr double kMagnusB = 243.12;
constexpr double kMagnusLnE0Pa = 6.41542; // ln 611.2 Pa

struct TRownanie
{
    double (*LnP)(double);    // ln pws at T (K)
    double (*Pochodna)(double); // d ln pws / dT at T (K)
    double MinC;
    double MaxC;
};

double lnWoda(double T)
{
    return kWoda[0] / T + kWoda[1] + T * (kWoda[2] + T * (kWoda[3] + T * kWoda[4])) + kWoda[5] * std::log(T);
}

double pochodnaWoda(double T)
{
    return -kWoda[0] / (T * T) + kWoda[2] + T * (2.0 * kWoda[3] + T * 3.0 * kWoda[4]) + kWoda[5] / T;
}

double lnLod(double T)
{
    return kLod[0] / T + kLod[1] + T * (kLod[2] + T * (kLod[3] + T * (kLod[4] + T * kLod[5]))) + kLod[6] * std::log(T);
}

double pochodnaLod(double T)
{
    return -kLod[0] / (T * T) + kLod[2] + T * (2.0 * kLod[3] + T * (3.0 * kLod[4] + T * 4.0 * kLod[5]))
           + kLod[6] / T;
}

constexpr TRownanie kRownanieWody{lnWoda, pochodnaWoda, kTemperaturaMinC, kTemperaturaMaxC};
constexpr TRownanie kRownanieLodu{lnLod, pochodnaLod, kTemperaturaMinC, kLodMaxC};

std::optional<double> cisnienie(const TRownanie &A_R, double A_TemperaturaC)
{
    if (!std::isfinite(A_TemperaturaC) || A_TemperaturaC < A_R.MinC || A_TemperaturaC > A_R.MaxC)
        return std::nullopt;
    return std::exp(A_R.LnP(A_TemperaturaC + kZeroBezwzgledne));
}

// The temperature (°C) at which the equation gives A_CisnieniePa. ln pws
// rises steadily with T over the range, so Newton's method kept inside the
// range finds the one root; a pressure the range cannot reach shows as a
// last step that leaves the range, and has none.
std::optional<double> odwroc(const TRownanie &A_R, double A_CisnieniePa)
{
    if (!std::isfinite(A_CisnieniePa) || A_CisnieniePa <= 0.0)
        return std::nullopt;
    const double cel = std::log(A_CisnieniePa);
    const double tMin = A_R.MinC + kZeroBezwzgledne;
    const double tMax = A_R.MaxC + kZeroBezwzgledne;
    // Magnus's dew point as the first guess.
    const double g = cel - kMagnusLnE0Pa;
    double T = std::clamp(kMagnusB * g / (kMagnusA - g) + kZeroBezwzgledne, tMin, tMax);
    for (int i = 0; i < kKrokiNewtona; ++i) {
        const double krok = (A_R.LnP(T) - cel) / A_R.Pochodna(T);
        const double nastepna = T - krok;
        if (std::abs(krok) < kDokladnoscC) {
            if (nastepna < tMin - kDokladnoscC || nastepna > tMax + kDokladnoscC)
                return std::nullopt;
            return std::clamp(nastepna, tMin, tMax) - kZeroBezwzgledne;
        }
        T = std::clamp(nastepna, tMin, tMax);
    }
    return std::nullopt;
}

} // namespace

std::optional<TSkala> SkalaZJednostki(const QString &A_Jednostka)
{
    // Called for every reading: no copy of the text.
    const QStringView j = QStringView(A_Jednostka).trimmed();
    if (j == u"\u00B0C" || j == u"C")
        return TSkala::Celsjusz;
    if (j == u"\u00B0F" || j == u"F")
        return TSkala::Fahrenheit;
    return std::nullopt;
}

bool CisnienieDozwolone(double A_CisnienieHpa)
{
    return std::isfinite(A_CisnienieHpa) && A_CisnienieHpa >= kCisnienieMinHpa && A_CisnienieHpa <= kCisnienieMaxHpa;
}

double CelsjuszNaFahrenheit(double A_C)
{
    return A_C * 9.0 / 5.0 + 32.0;
}

double FahrenheitNaCelsjusz(double A_F)
{
    return (A_F - 32.0) * 5.0 / 9.0;
}

std::optional<double> CisnienieNasyceniaNadWoda(double A_TemperaturaC)
{
    return cisnienie(kRownanieWody, A_TemperaturaC);
}

std::optional<double> CisnienieNasyceniaNadLodem(double A_TemperaturaC)
{
    return cisnienie(kRownanieLodu, A_TemperaturaC);
}

std::optional<double> PunktRosyZCisnienia(double A_CisnieniePa)
{
    return odwroc(kRownanieWody, A_CisnieniePa);
}

std::optional<double> PunktSzronuZCisnienia(double A_CisnieniePa)
{
    return odwroc(kRownanieLodu, A_CisnieniePa);
}

TWielkosciPochodne WielkosciPochodne(std::optional<double> A_Temperatura, std::optional<double> A_Wilgotnosc,
                                     TSkala A_Skala, double A_CisnienieHpa)
{
    TWielkosciPochodne w;
    if (!A_Temperatura || !A_Wilgotnosc || !std::isfinite(*A_Temperatura) || !std::isfinite(*A_Wilgotnosc))
        return w;
    const double rh = *A_Wilgotnosc;
    if (rh < -kTolerancjaWilgotnosci || rh > 100.0 + kTolerancjaWilgotnosci)
        return w;
    const double tC = A_Skala == TSkala::Fahrenheit ? FahrenheitNaCelsjusz(*A_Temperatura) : *A_Temperatura;
    const std::optional<double> pws = CisnienieNasyceniaNadWoda(tC);
    if (!pws)
        return w;
    const double pw = *pws * std::clamp(rh, 0.0, 100.0) / 100.0;
    const auto naSkale = [A_Skala](double A_C) {
        return A_Skala == TSkala::Fahrenheit ? CelsjuszNaFahrenheit(A_C) : A_C;
    };

    // Dry air has no dew point: no temperature makes it condense. Saturated
    // air's is its temperature, exactly: Newton's last rounding must neither
    // put it a hair above nor, at 0 °C, a hair below freezing.
    std::optional<double> tdC;
    if (rh >= 100.0)
        tdC = tC;
    else if (pw > 0.0)
        tdC = PunktRosyZCisnienia(pw);
    if (tdC) {
        w.PunktRosy = *tdC >= tC ? *A_Temperatura : naSkale(*tdC);
        if (*tdC < 0.0) {
            if (const std::optional<double> tf = PunktSzronuZCisnienia(pw))
                w.PunktSzronu = naSkale(*tf);
        }
    }

    const double T = tC + kZeroBezwzgledne;
    w.WilgotnoscBezwzgledna = pw / (kRw * T) * kGNaKg;

    if (std::isfinite(A_CisnienieHpa) && A_CisnienieHpa > 0.0) {
        const double p = A_CisnienieHpa * kPaNaHpa;
        if (pw < p) {
            const double W = kStosunekMas * pw / (p - pw);
            w.StosunekZmieszania = W * kGNaKg;
            w.Entalpia = kCpPowietrza * tC + W * (kEntalpiaPary0 + kCpPary * tC);
        }
    }
    return w;
}

TWielkosciPochodne WielkosciPochodne(std::optional<double> A_Temperatura, std::optional<double> A_Wilgotnosc,
                                     const QString &A_Jednostka, double A_CisnienieHpa)
{
    const std::optional<TSkala> skala = SkalaZJednostki(A_Jednostka);
    if (!skala)
        return {};
    return WielkosciPochodne(A_Temperatura, A_Wilgotnosc, *skala, A_CisnienieHpa);
}
