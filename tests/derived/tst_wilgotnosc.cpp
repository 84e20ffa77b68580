// The derived humidity quantities against published values: the saturation
// pressures and moist-air properties the ASHRAE Handbook tabulates, ASHRAE's
// own dew-point regression, and dew and frost points computed from ASHRAE's
// equations at stated points; then a Fahrenheit device, readings that have
// no derived values, and inputs that must not turn into NaN or garbage.
#include "dn_wilgotnosc.h"

#include <QtTest/QtTest>

#include <cmath>
#include <limits>

namespace {

const QString kC = QStringLiteral("\u00B0C");
const QString kF = QStringLiteral("\u00B0F");

// The bounds: the dew point within 0.1 °C of ASHRAE's formulas,
// every other quantity within 1 %.
constexpr double kTolerancjaRosy = 0.1;
constexpr double kTolerancjaWzgledna = 0.01;

// ASHRAE's dew-point regression for 0 to 93 °C: ASHRAE Handbook —
// Fundamentals (2017), ch. 1, eq. 37 (eq. 39 in the 2005 to 2013 editions),
// with pw in kPa. ASHRAE publishes it as accurate to a few hundredths of a
// degree; the unit itself inverts eq. 6 instead.
double regresjaAshrae(double A_PwPa)
{
    const double pw = A_PwPa / 1000.0;
    const double a = std::log(pw);
    return 6.54 + 14.526 * a + 0.7389 * a * a + 0.09486 * a * a * a + 0.4569 * std::pow(pw, 0.1984);
}

bool blisko(double A_Jest, double A_Ma, double A_Wzgledna)
{
    return std::abs(A_Jest - A_Ma) <= A_Wzgledna * std::abs(A_Ma);
}

} // namespace

class TstWilgotnosc : public QObject
{
    Q_OBJECT

private slots:
    void saturationPressure_data();
    void saturationPressure();
    void inverseOfTabulatedPressures();
    void buildingBlocksOutOfRange();
    void dewPointFromTabulatedPressures_data();
    void dewPointFromTabulatedPressures();
    void dewPointAcrossTheRange_data();
    void dewPointAcrossTheRange();
    void dewPointAgreesWithAshraeRegression();
    void frostPointFromTabulatedPressures_data();
    void frostPointFromTabulatedPressures();
    void frostPointOnlyBelowZero();
    void moistAirProperties_data();
    void moistAirProperties();
    void fahrenheitDevice();
    void noValues_data();
    void noValues();
    void humidityAtAndBeyondItsEnds_data();
    void humidityAtAndBeyondItsEnds();
    void pressureOutOfReach();
    void neverNaNNorAboveTheTemperature();
};

// ASHRAE Handbook — Fundamentals (2017), ch. 1, Table 3 (thermodynamic
// properties of water at saturation): pws over ice below 0 °C and over
// liquid water above. ASHRAE states eq. 5 and 6 within 300 ppm of them; the
// −60 °C entry is printed to 0.01 Pa only.
void TstWilgotnosc::saturationPressure_data()
{
    QTest::addColumn<double>("t");
    QTest::addColumn<bool>("ice");
    QTest::addColumn<double>("pws");
    QTest::addColumn<double>("tolerance"); // relative

    QTest::newRow("ice -60 C: 1.08 Pa") << -60.0 << true << 1.08 << 0.01 / 1.08;
    QTest::newRow("ice -20 C: 103.24 Pa") << -20.0 << true << 103.24 << 3e-4;
    QTest::newRow("ice -5 C: 401.74 Pa") << -5.0 << true << 401.74 << 3e-4;
    QTest::newRow("water 5 C: 872.6 Pa") << 5.0 << false << 872.6 << 3e-4;
    QTest::newRow("water 25 C: 3169.7 Pa") << 25.0 << false << 3169.7 << 3e-4;
    QTest::newRow("water 50 C: 12351.3 Pa") << 50.0 << false << 12351.3 << 3e-4;
    QTest::newRow("water 100 C: 101418.0 Pa") << 100.0 << false << 101418.0 << 3e-4;
    QTest::newRow("water 150 C: 476101.4 Pa") << 150.0 << false << 476101.4 << 3e-4;
}

void TstWilgotnosc::saturationPressure()
{
    QFETCH(double, t);
    QFETCH(bool, ice);
    QFETCH(double, pws);
    QFETCH(double, tolerance);
    const std::optional<double> p = ice ? CisnienieNasyceniaNadLodem(t) : CisnienieNasyceniaNadWoda(t);
    QVERIFY(p);
    QVERIFY2(blisko(*p, pws, tolerance), qPrintable(QString::number(*p, 'f', 4)));
}

// The temperature at which the equations give a Table 3 pressure is the
// table's temperature.
void TstWilgotnosc::inverseOfTabulatedPressures()
{
    const auto near = [](std::optional<double> A_Jest, double A_Ma) {
        return A_Jest && std::abs(*A_Jest - A_Ma) <= kTolerancjaRosy;
    };
    QVERIFY(near(PunktRosyZCisnienia(872.6), 5.0));
    QVERIFY(near(PunktRosyZCisnienia(3169.7), 25.0));
    QVERIFY(near(PunktRosyZCisnienia(101418.0), 100.0));
    QVERIFY(near(PunktRosyZCisnienia(476101.4), 150.0));
    QVERIFY(near(PunktSzronuZCisnienia(103.24), -20.0));
    QVERIFY(near(PunktSzronuZCisnienia(401.74), -5.0));
    QVERIFY(near(PunktSzronuZCisnienia(1.08), -60.0));
}

// Outside the range the equations were fitted over there is no answer,
// rather than an extrapolation or a clamp to the range's end.
void TstWilgotnosc::buildingBlocksOutOfRange()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double t : {-100.01, 200.01, nan, inf, -inf})
        QVERIFY(!CisnienieNasyceniaNadWoda(t));
    for (const double t : {-100.01, 0.02, 25.0, nan})
        QVERIFY(!CisnienieNasyceniaNadLodem(t));
    QVERIFY(CisnienieNasyceniaNadLodem(0.01)); // the triple point
    // pws over water is 1.555 MPa at 200 °C and 3.7 mPa at -100 °C; over
    // ice 1.4 mPa at -100 °C and 611.657 Pa at the triple point.
    for (const double p : {0.0, -1.0, nan, inf, 1e-4, 2e6})
        QVERIFY(!PunktRosyZCisnienia(p));
    for (const double p : {0.0, nan, 1e-6, 612.0, 3169.7})
        QVERIFY(!PunktSzronuZCisnienia(p));
    QVERIFY(PunktRosyZCisnienia(1.5e6));
    QVERIFY(PunktSzronuZCisnienia(611.0));
}

// Air whose vapour pressure is Table 3's saturation pressure at one
// temperature, held at a warmer one (RH = the ratio of two Table 3 entries):
// its dew point is the first temperature. Only tabulated numbers go in.
void TstWilgotnosc::dewPointFromTabulatedPressures_data()
{
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("rh");
    QTest::addColumn<double>("dewPoint");

    QTest::newRow("25 C with 5 C's 872.6 Pa") << 25.0 << 100.0 * 872.6 / 3169.7 << 5.0;
    QTest::newRow("50 C with 25 C's 3169.7 Pa") << 50.0 << 100.0 * 3169.7 / 12351.3 << 25.0;
    QTest::newRow("100 C with 50 C's 12351.3 Pa") << 100.0 << 100.0 * 12351.3 / 101418.0 << 50.0;
    QTest::newRow("saturated at 25 C") << 25.0 << 100.0 << 25.0;
}

void TstWilgotnosc::dewPointFromTabulatedPressures()
{
    QFETCH(double, t);
    QFETCH(double, rh);
    QFETCH(double, dewPoint);
    const TWielkosciPochodne w = WielkosciPochodne(t, rh, TSkala::Celsjusz);
    QVERIFY(w.PunktRosy);
    QVERIFY2(std::abs(*w.PunktRosy - dewPoint) <= kTolerancjaRosy, qPrintable(QString::number(*w.PunktRosy)));
    QVERIFY(!w.PunktSzronu);
}

// Dew points (over water) and frost points (over ice) computed from ASHRAE
// Handbook — Fundamentals (2017), ch. 1, eq. 6 and eq. 5 at the stated
// points: pw = RH/100 · pws(t) by eq. 6, then the temperature at which
// eq. 6 (eq. 5) gives pw, found by bisection to 1e-9 °C in double precision
// (not by the unit's Newton's method). Below 0 °C the dew point is over
// supercooled water, as transmitters and the WMO take RH.
void TstWilgotnosc::dewPointAcrossTheRange_data()
{
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("rh");
    QTest::addColumn<double>("dewPoint");
    QTest::addColumn<double>("frostPoint"); // NaN: none

    const double none = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("-40 C 90 %") << -40.0 << 90.0 << -41.016 << -37.420;
    QTest::newRow("-40 C 50 %") << -40.0 << 50.0 << -46.508 << -42.614;
    QTest::newRow("-30 C 70 %") << -30.0 << 70.0 << -33.725 << -30.591;
    QTest::newRow("-20 C 80 %") << -20.0 << 80.0 << -22.563 << -20.282;
    QTest::newRow("-10 C 60 %") << -10.0 << 60.0 << -16.296 << -14.573;
    QTest::newRow("-5 C 95 %") << -5.0 << 95.0 << -5.676 << -5.030;
    QTest::newRow("0 C 40 %") << 0.0 << 40.0 << -11.994 << -10.687;
    QTest::newRow("10 C 30 %: dew point below zero in warm air") << 10.0 << 30.0 << -6.776 << -6.010;
    QTest::newRow("20 C 50 %") << 20.0 << 50.0 << 9.272 << none;
    QTest::newRow("30 C 70 %") << 30.0 << 70.0 << 23.928 << none;
    QTest::newRow("40 C 20 %") << 40.0 << 20.0 << 12.783 << none;
    QTest::newRow("60 C 60 %") << 60.0 << 60.0 << 49.366 << none;
    QTest::newRow("80 C 90 %") << 80.0 << 90.0 << 77.420 << none;
    QTest::newRow("80 C 5 %") << 80.0 << 5.0 << 20.218 << none;
}

void TstWilgotnosc::dewPointAcrossTheRange()
{
    QFETCH(double, t);
    QFETCH(double, rh);
    QFETCH(double, dewPoint);
    QFETCH(double, frostPoint);
    const TWielkosciPochodne w = WielkosciPochodne(t, rh, TSkala::Celsjusz);
    QVERIFY(w.PunktRosy);
    QVERIFY2(std::abs(*w.PunktRosy - dewPoint) <= kTolerancjaRosy, qPrintable(QString::number(*w.PunktRosy, 'f', 4)));
    if (std::isnan(frostPoint)) {
        QVERIFY(!w.PunktSzronu);
    } else {
        QVERIFY(w.PunktSzronu);
        QVERIFY2(std::abs(*w.PunktSzronu - frostPoint) <= kTolerancjaRosy,
                 qPrintable(QString::number(*w.PunktSzronu, 'f', 4)));
    }
}

// ASHRAE's regression at every 5 °C from 0 to 80 °C and every 5 % RH,
// wherever the dew point is at or above 0 °C (its range).
void TstWilgotnosc::dewPointAgreesWithAshraeRegression()
{
    int points = 0;
    for (int t = 0; t <= 80; t += 5) {
        for (int rh = 5; rh <= 100; rh += 5) {
            const TWielkosciPochodne w = WielkosciPochodne(double(t), double(rh), TSkala::Celsjusz);
            QVERIFY(w.PunktRosy);
            if (*w.PunktRosy < 0.0)
                continue;
            const double pw = *CisnienieNasyceniaNadWoda(t) * rh / 100.0;
            const double ashrae = regresjaAshrae(pw);
            QVERIFY2(std::abs(*w.PunktRosy - ashrae) <= kTolerancjaRosy,
                     qPrintable(QStringLiteral("%1 C %2 %: %3 against %4").arg(t).arg(rh).arg(*w.PunktRosy).arg(ashrae)));
            ++points;
        }
    }
    QVERIFY(points > 250);
}

// Air at 5 °C whose vapour pressure is Table 3's pws over ice at the frost
// point (RH = that over 872.6 Pa, Table 3's pws over water at 5 °C).
void TstWilgotnosc::frostPointFromTabulatedPressures_data()
{
    QTest::addColumn<double>("rh");
    QTest::addColumn<double>("frostPoint");

    QTest::newRow("-5 C: 401.74 Pa") << 100.0 * 401.74 / 872.6 << -5.0;
    QTest::newRow("-20 C: 103.24 Pa") << 100.0 * 103.24 / 872.6 << -20.0;
    QTest::newRow("-60 C: 1.08 Pa") << 100.0 * 1.08 / 872.6 << -60.0;
}

void TstWilgotnosc::frostPointFromTabulatedPressures()
{
    QFETCH(double, rh);
    QFETCH(double, frostPoint);
    const TWielkosciPochodne w = WielkosciPochodne(5.0, rh, TSkala::Celsjusz);
    QVERIFY(w.PunktSzronu);
    QVERIFY2(std::abs(*w.PunktSzronu - frostPoint) <= kTolerancjaRosy, qPrintable(QString::number(*w.PunktSzronu, 'f', 4)));
    // Ice holds less vapour than water at the same temperature: frost
    // forms before dew would.
    QVERIFY(w.PunktRosy);
    QVERIFY(*w.PunktRosy < *w.PunktSzronu);
}

void TstWilgotnosc::frostPointOnlyBelowZero()
{
    // Saturated at 0 °C: dew point 0 °C, not below it.
    QVERIFY(!WielkosciPochodne(0.0, 100.0, TSkala::Celsjusz).PunktSzronu);
    QVERIFY(!WielkosciPochodne(25.0, 50.0, TSkala::Celsjusz).PunktSzronu);
    // Just below: there is one, and it is within a few hundredths of the dew point.
    const TWielkosciPochodne w = WielkosciPochodne(0.0, 99.0, TSkala::Celsjusz);
    QVERIFY(w.PunktRosy && *w.PunktRosy < 0.0);
    QVERIFY(w.PunktSzronu);
    QVERIFY(std::abs(*w.PunktSzronu - *w.PunktRosy) < 0.05);
}

// Saturated air at 101.325 kPa against ASHRAE Handbook — Fundamentals (2017),
// ch. 1, Table 2 (thermodynamic properties of moist air): humidity ratio Ws
// and enthalpy hs. Table 2 comes from the real-gas formulation, so the
// perfect-gas equations differ from it by a few tenths of a percent; the
// bound is the 1 %. The absolute humidity is Table 3's pws by the
// perfect-gas law, pws / (461.524 J/(kg·K) · T), and the mixing ratio at
// 954.61 hPa (Table 1's standard atmosphere at 500 m) is eq. 20 with
// Table 3's pws at 25 °C.
void TstWilgotnosc::moistAirProperties_data()
{
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("rh");
    QTest::addColumn<double>("pressure"); // hPa
    QTest::addColumn<double>("absolute"); // g/m³, NaN: not checked
    QTest::addColumn<double>("mixing");   // g/kg
    QTest::addColumn<double>("enthalpy"); // kJ/kg

    const double skip = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("Table 2: saturated 5 C") << 5.0 << 100.0 << kCisnienieNormalneHpa << 872.6 / (461.524 * 278.15) * 1000.0
                                            << 5.425 << 18.639;
    QTest::newRow("Table 2: saturated 25 C") << 25.0 << 100.0 << kCisnienieNormalneHpa
                                             << 3169.7 / (461.524 * 298.15) * 1000.0 << 20.173 << 76.504;
    QTest::newRow("Table 2: saturated 50 C") << 50.0 << 100.0 << kCisnienieNormalneHpa
                                             << 12351.3 / (461.524 * 323.15) * 1000.0 << 86.863 << 275.353;
    QTest::newRow("Table 2: dry air at 25 C, hda") << 25.0 << 0.0 << kCisnienieNormalneHpa << 0.0 << 0.0 << 25.148;
    QTest::newRow("saturated 25 C at 500 m (954.61 hPa)") << 25.0 << 100.0 << 954.61 << skip << 21.3604 << skip;
}

void TstWilgotnosc::moistAirProperties()
{
    QFETCH(double, t);
    QFETCH(double, rh);
    QFETCH(double, pressure);
    QFETCH(double, absolute);
    QFETCH(double, mixing);
    QFETCH(double, enthalpy);
    const TWielkosciPochodne w = WielkosciPochodne(t, rh, TSkala::Celsjusz, pressure);
    QVERIFY(w.WilgotnoscBezwzgledna && w.StosunekZmieszania && w.Entalpia);
    const auto check = [](double A_Jest, double A_Ma) {
        return std::isnan(A_Ma) || (A_Ma == 0.0 ? A_Jest == 0.0 : blisko(A_Jest, A_Ma, kTolerancjaWzgledna));
    };
    QVERIFY2(check(*w.WilgotnoscBezwzgledna, absolute), qPrintable(QString::number(*w.WilgotnoscBezwzgledna)));
    QVERIFY2(check(*w.StosunekZmieszania, mixing), qPrintable(QString::number(*w.StosunekZmieszania)));
    QVERIFY2(check(*w.Entalpia, enthalpy), qPrintable(QString::number(*w.Entalpia)));
}

// A device in °F: the same air as the Celsius rows above, dew and frost
// point back in °F, the other quantities in their own units unchanged.
void TstWilgotnosc::fahrenheitDevice()
{
    const double rh = 100.0 * 872.6 / 3169.7; // 25 °C air, 5 °C dew point
    const TWielkosciPochodne f = WielkosciPochodne(77.0, rh, kF);
    const TWielkosciPochodne c = WielkosciPochodne(25.0, rh, kC);
    QVERIFY(f.PunktRosy);
    QVERIFY2(std::abs(*f.PunktRosy - 41.0) <= kTolerancjaRosy * 9.0 / 5.0, qPrintable(QString::number(*f.PunktRosy)));
    QVERIFY(f.WilgotnoscBezwzgledna && f.StosunekZmieszania && f.Entalpia);
    QVERIFY(blisko(*f.WilgotnoscBezwzgledna, *c.WilgotnoscBezwzgledna, 1e-9));
    QVERIFY(blisko(*f.StosunekZmieszania, *c.StosunekZmieszania, 1e-9));
    QVERIFY(blisko(*f.Entalpia, *c.Entalpia, 1e-9));

    // 41 °F air with a -20 °C (-4 °F) frost point.
    const TWielkosciPochodne z = WielkosciPochodne(41.0, 100.0 * 103.24 / 872.6, TSkala::Fahrenheit);
    QVERIFY(z.PunktSzronu);
    QVERIFY2(std::abs(*z.PunktSzronu - -4.0) <= kTolerancjaRosy * 9.0 / 5.0, qPrintable(QString::number(*z.PunktSzronu)));
    // 33.8 °F is 1 °C: saturated air there has its dew point above
    // freezing, so no frost point.
    const TWielkosciPochodne p = WielkosciPochodne(33.8, 100.0, TSkala::Fahrenheit);
    QVERIFY(p.PunktRosy);
    QVERIFY(std::abs(*p.PunktRosy - 33.8) < 1e-6);
    QVERIFY(!p.PunktSzronu);
    const TWielkosciPochodne q = WielkosciPochodne(20.0, 100.0, TSkala::Fahrenheit); // -6.7 °C
    QVERIFY(q.PunktSzronu);
    // Saturated over water is supersaturated over ice: the frost point is
    // above the air's temperature.
    QVERIFY(*q.PunktSzronu > 20.0);
}

void TstWilgotnosc::noValues_data()
{
    QTest::addColumn<std::optional<double>>("t");
    QTest::addColumn<std::optional<double>>("rh");
    QTest::addColumn<QString>("unit");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("failed reading: no temperature, no humidity") << std::optional<double>() << std::optional<double>() << QString();
    QTest::newRow("device without humidity") << std::optional<double>(21.5) << std::optional<double>() << kC;
    QTest::newRow("humidity without temperature") << std::optional<double>() << std::optional<double>(50.0) << kC;
    QTest::newRow("unit of a failed reading") << std::optional<double>(21.5) << std::optional<double>(50.0) << QString();
    QTest::newRow("unit unknown") << std::optional<double>(21.5) << std::optional<double>(50.0) << QStringLiteral("K");
    QTest::newRow("temperature NaN") << std::optional<double>(nan) << std::optional<double>(50.0) << kC;
    QTest::newRow("temperature infinite") << std::optional<double>(inf) << std::optional<double>(50.0) << kC;
    QTest::newRow("humidity NaN") << std::optional<double>(21.5) << std::optional<double>(nan) << kC;
    QTest::newRow("humidity -infinite") << std::optional<double>(21.5) << std::optional<double>(-inf) << kC;
    QTest::newRow("temperature below -100 C") << std::optional<double>(-100.5) << std::optional<double>(50.0) << kC;
    QTest::newRow("temperature above 200 C") << std::optional<double>(200.5) << std::optional<double>(50.0) << kC;
    QTest::newRow("a broken sensor's -273.15 C") << std::optional<double>(-273.15) << std::optional<double>(50.0) << kC;
    QTest::newRow("-148.9 F is below -100 C") << std::optional<double>(-148.9) << std::optional<double>(50.0) << kF;
    QTest::newRow("humidity far below 0 %") << std::optional<double>(21.5) << std::optional<double>(-5.1) << kC;
    QTest::newRow("humidity far above 100 %") << std::optional<double>(21.5) << std::optional<double>(105.1) << kC;
}

void TstWilgotnosc::noValues()
{
    QFETCH(std::optional<double>, t);
    QFETCH(std::optional<double>, rh);
    QFETCH(QString, unit);
    const TWielkosciPochodne w = WielkosciPochodne(t, rh, unit);
    QVERIFY(w.Puste());
}

// RH 0 %: air without vapour has no dew point, but its vapour content and
// enthalpy are known. Slightly out of 0..100 % (a sensor's tolerance) is
// taken as 0 or 100 %. The mixing ratios are eq. 20 with Table 3's pws at
// 25 °C (3169.7 Pa) at 101325 Pa.
void TstWilgotnosc::humidityAtAndBeyondItsEnds_data()
{
    QTest::addColumn<double>("rh");
    QTest::addColumn<bool>("dewPoint");
    QTest::addColumn<double>("mixing"); // g/kg at 25 °C, 1013.25 hPa

    QTest::newRow("0 %: no dew point, no vapour") << 0.0 << false << 0.0;
    QTest::newRow("-2 % taken as 0 %") << -2.0 << false << 0.0;
    QTest::newRow("0.1 %: a dew point far down") << 0.1 << true << 0.0194566;
    QTest::newRow("100 %") << 100.0 << true << 20.0843;
    QTest::newRow("103 % taken as 100 %") << 103.0 << true << 20.0843;
}

void TstWilgotnosc::humidityAtAndBeyondItsEnds()
{
    QFETCH(double, rh);
    QFETCH(bool, dewPoint);
    QFETCH(double, mixing);
    const TWielkosciPochodne w = WielkosciPochodne(25.0, rh, TSkala::Celsjusz);
    QCOMPARE(bool(w.PunktRosy), dewPoint);
    if (dewPoint)
        QVERIFY(*w.PunktRosy <= 25.0);
    if (rh >= 100.0)
        QCOMPARE(*w.PunktRosy, 25.0);
    QVERIFY(w.StosunekZmieszania);
    QVERIFY2(mixing == 0.0 ? *w.StosunekZmieszania == 0.0 : blisko(*w.StosunekZmieszania, mixing, 1e-3),
             qPrintable(QString::number(*w.StosunekZmieszania, 'g', 8)));
    QVERIFY(w.Entalpia && w.WilgotnoscBezwzgledna);
}

// The mixing ratio and enthalpy need air around the vapour: none when the
// pressure setting is not a pressure or the vapour's own exceeds it; the
// dew point and absolute humidity do not depend on it.
void TstWilgotnosc::pressureOutOfReach()
{
    for (const double p : {0.0, -1013.25, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const TWielkosciPochodne w = WielkosciPochodne(25.0, 50.0, TSkala::Celsjusz, p);
        QVERIFY(w.PunktRosy && w.WilgotnoscBezwzgledna);
        QVERIFY(!w.StosunekZmieszania && !w.Entalpia);
    }
    // Saturated at 120 °C the vapour alone is at 1985 hPa.
    const TWielkosciPochodne w = WielkosciPochodne(120.0, 100.0, TSkala::Celsjusz);
    QVERIFY(w.PunktRosy && w.WilgotnoscBezwzgledna);
    QVERIFY(!w.StosunekZmieszania && !w.Entalpia);
    // A lower pressure carries more vapour per kg of dry air.
    QVERIFY(*WielkosciPochodne(25.0, 50.0, TSkala::Celsjusz, 800.0).StosunekZmieszania
            > *WielkosciPochodne(25.0, 50.0, TSkala::Celsjusz, 1013.25).StosunekZmieszania);
    QVERIFY(CisnienieDozwolone(kCisnienieNormalneHpa));
    QVERIFY(!CisnienieDozwolone(0.0));
    QVERIFY(!CisnienieDozwolone(std::numeric_limits<double>::quiet_NaN()));
    QVERIFY(!CisnienieDozwolone(101325.0)); // Pa given for hPa
}

// Whatever comes in, what comes out is a finite number or none, the dew
// point is never above the temperature, and the frost point lies between
// the dew point and the triple point (0.01 °C).
void TstWilgotnosc::neverNaNNorAboveTheTemperature()
{
    const double big = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::vector<double> temperatures{-big, -1e9, -273.15, -100.0, -99.99, -60.0, -40.0, -0.05, 0.0, tiny,
                                           0.05, 25.0,  80.0,    99.97,  100.0,  150.0, 199.99, 200.0, 1e9, big};
    const std::vector<double> humidities{-big, -5.0, -tiny, 0.0, tiny, 1e-12, 1e-6, 0.01, 1.0, 50.0, 99.99, 100.0, 105.0, big};
    const std::vector<double> pressures{tiny, 1.0, 300.0, kCisnienieNormalneHpa, 2000.0, big};
    for (const double t : temperatures) {
        for (const double rh : humidities) {
            for (const double p : pressures) {
                for (const TSkala s : {TSkala::Celsjusz, TSkala::Fahrenheit}) {
                    const TWielkosciPochodne w = WielkosciPochodne(t, rh, s, p);
                    const QString at = QStringLiteral("t %1 rh %2 p %3").arg(t).arg(rh).arg(p);
                    for (const std::optional<double> &v :
                         {w.PunktRosy, w.PunktSzronu, w.WilgotnoscBezwzgledna, w.StosunekZmieszania, w.Entalpia})
                        QVERIFY2(!v || std::isfinite(*v), qPrintable(at));
                    if (w.PunktRosy)
                        QVERIFY2(*w.PunktRosy <= t, qPrintable(at));
                    if (w.PunktSzronu) {
                        const double punktPotrojny = s == TSkala::Fahrenheit ? 32.018 : 0.01;
                        QVERIFY2(*w.PunktRosy < *w.PunktSzronu && *w.PunktSzronu <= punktPotrojny, qPrintable(at));
                    }
                    for (const std::optional<double> &v : {w.WilgotnoscBezwzgledna, w.StosunekZmieszania})
                        QVERIFY2(!v || *v >= 0.0, qPrintable(at));
                }
            }
        }
    }
}

QTEST_GUILESS_MAIN(TstWilgotnosc)
#include "tst_wilgotnosc.moc"
