#include "dn_odczyt.h"

#include "dn_portsieci.h"
#include "dn_transmisja.h"
#include "dn_urzadzenia.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonValue>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Readings travel in tenths. Divided, not multiplied by 0.1: 453 / 10 is
// the double nearest 45.3, which prints as "45.3" in JSON; 453 * 0.1 is not.
constexpr double kDziesiatychWJednostce = 10.0;
// Derived quantities in text: to the hundredth, finer than the readings
// they come from, so rounding adds nothing a reader would see.
constexpr int kMiejscaPochodnych = 2;
constexpr double kSetnychWJednostce = 100.0;
const QString kStopnieC = QStringLiteral("\u00B0C");
const QString kStopnieF = QStringLiteral("\u00B0F");
const QString kFormatCzasu = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz");

QString sanitized(const QString &text)
{
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9_-]"));
    QString s = text;
    s.replace(other, QStringLiteral("_"));
    return s;
}

// Tag keys and values escape commas, equals signs and spaces.
QString influxTag(const QString &text)
{
    QString s = text;
    s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    for (const char c : {',', '=', ' '})
        s.replace(QLatin1Char(c), QStringLiteral("\\") + QLatin1Char(c));
    return s;
}

QJsonValue orNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonValue orNull(const std::optional<double> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// The statuses an exchange ends with: its own number leads the words.
bool isExchangeStatus(int code)
{
    return code == ST_SEND_FAILED || code == ST_CRC_ERROR || code == ST_NO_REPLY || code == ST_CANCELED
        || code == ST_NO_PORT;
}

} // namespace

QString TUrzadzenieLinii::id() const
{
    if (!name.isEmpty())
        return sanitized(name);
    if (!model.isEmpty() && !serial.isEmpty())
        return sanitized(model + QLatin1Char('_') + serial);
    QString miejsce;
    if (const std::optional<TNetPort> net = ParseNetworkPort(port))
        miejsce = net->Host + QLatin1Char('_') + QString::number(net->Port);
    else
        miejsce = (bridge.isEmpty() ? QString() : bridge + QLatin1Char('_')) + QFileInfo(port).fileName();
    return sanitized(miejsce) + QLatin1Char('_') + QString::number(address);
}

QString TUrzadzenieLinii::idDawne() const
{
    if (!name.isEmpty())
        return sanitized(name);
    return sanitized(QFileInfo(port).fileName()) + QLatin1Char('_') + QString::number(address);
}

void UzupelnijZIdentyfikacji(TUrzadzenieLinii &A_Urzadzenie, const TPWT_ID_Informacja &A_Id)
{
    const uint8_t type = A_Id.ID.Dev_Type;
    const uint8_t variant = A_Id.ID.Dev_Type_Details;
    A_Urzadzenie.model = Get_Dornal_Device_Type(type, variant);
    if (A_Urzadzenie.model.isEmpty())
        A_Urzadzenie.model = QStringLiteral("type %1 variant %2").arg(type).arg(variant);
    if (PodajeNumerIDate(type, variant))
        A_Urzadzenie.serial = QString::number(A_Id.ID.Serial_Number);
    const auto &v = A_Id.Version;
    const auto end = std::find(v.begin(), v.end(), '\0');
    A_Urzadzenie.firmware = QString::fromLatin1(v.data(), int(end - v.begin())).trimmed();
    if (const std::optional<bool> humidity = MierzyWilgotnosc(type, variant))
        A_Urzadzenie.humidity = humidity;
}

QString TOdczyt::Jednostka() const
{
    if (!Temperatura)
        return QString();
    return Fahrenheit ? kStopnieF : kStopnieC;
}

const std::array<TPoleWielkosci, 5> kPolaPochodnych{{
    {"dew_point", &TWielkosciPochodne::PunktRosy},
    {"frost_point", &TWielkosciPochodne::PunktSzronu},
    {"absolute_humidity", &TWielkosciPochodne::WilgotnoscBezwzgledna},
    {"mixing_ratio", &TWielkosciPochodne::StosunekZmieszania},
    {"enthalpy", &TWielkosciPochodne::Entalpia},
}};

void UzupelnijPochodne(TOdczyt &A_Odczyt, double A_CisnienieHpa)
{
    A_Odczyt.Pochodne = {};
    if (!A_Odczyt.Udany())
        return;
    A_Odczyt.Pochodne = WielkosciPochodne(A_Odczyt.Temperatura, A_Odczyt.Wilgotnosc,
                                          A_Odczyt.Fahrenheit ? TSkala::Fahrenheit : TSkala::Celsjusz, A_CisnienieHpa);
    // Kept to the hundredth, as every output shows them: the same value in
    // every output, whatever carries it there.
    for (const TPoleWielkosci &p : kPolaPochodnych) {
        if (std::optional<double> &v = A_Odczyt.Pochodne.*p.Pole)
            *v = std::round(*v * kSetnychWJednostce) / kSetnychWJednostce;
    }
}

TWynikAlarmow OcenAlarmy(TAlarmy &A_Alarmy, TOdczyt &A_Odczyt)
{
    TOdczytAlarmow a;
    a.Czas = A_Odczyt.Czas;
    a.Udany = A_Odczyt.Udany();
    if (a.Udany) {
        a.Temperatura = A_Odczyt.Temperatura;
        a.Wilgotnosc = A_Odczyt.Wilgotnosc;
        a.PunktRosy = A_Odczyt.Pochodne.PunktRosy;
    }
    a.Jednostka = A_Odczyt.Fahrenheit ? kStopnieF : kStopnieC;
    TWynikAlarmow wynik = A_Alarmy.Ocen(a);
    A_Odczyt.AlarmyUstawione = A_Alarmy.Ustawienia().Skonfigurowane();
    A_Odczyt.Alarmy = wynik.Aktywne;
    return wynik;
}

TOdczyt OdczytPomiaru(const TRH_Parametry_Biezace &A_Dane, const TUrzadzenieLinii &A_Urzadzenie,
                      const QDateTime &A_Czas, double A_CisnienieHpa)
{
    TOdczyt o;
    o.Czas = A_Czas;
    o.Urzadzenie = A_Urzadzenie;
    o.Status = A_Dane.Status_Transmisji;
    o.StatusUrzadzenia = A_Dane.Status;
    o.TrybPracy = A_Dane.TrybPracy;
    o.Fahrenheit = (A_Dane.Status & kStatusFahrenheit) != 0;
    if (o.Status == ST_OK) {
        if (A_Dane.Temperatura != kNoValue)
            o.Temperatura = A_Dane.Temperatura / kDziesiatychWJednostce;
        if (A_Dane.Wilgotnosc != kNoValue)
            o.Wilgotnosc = A_Dane.Wilgotnosc / kDziesiatychWJednostce;
        // The first good reading tells a device that gave no identification
        // whether it measures humidity.
        if (!o.Urzadzenie.humidity && o.Temperatura)
            o.Urzadzenie.humidity = o.Wilgotnosc.has_value();
    } else {
        o.Przyczyna = A_Dane.Przyczyna;
    }
    UzupelnijPochodne(o, A_CisnienieHpa);
    return o;
}

QString PrzyczynaOdczytu(const TOdczyt &A_Odczyt)
{
    if (A_Odczyt.Status == ST_OK)
        return QString();
    const QString words = Get_Cause_Str(A_Odczyt.Przyczyna);
    return words.isEmpty() ? Get_Trans_Error_Str(A_Odczyt.Status).trimmed() : words;
}

QString CzasUtc(const QDateTime &A_Czas)
{
    return A_Czas.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QByteArray CzasLokalny(const QDateTime &A_Czas)
{
    const int offset = A_Czas.offsetFromUtc();
    const int bez = std::abs(offset);
    return (A_Czas.toString(kFormatCzasu)
            + QStringLiteral("%1%2:%3")
                  .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                  .arg(bez / 3600, 2, 10, QLatin1Char('0'))
                  .arg(bez % 3600 / 60, 2, 10, QLatin1Char('0')))
        .toUtf8();
}

QJsonObject OdczytJson(const TOdczyt &A_Odczyt)
{
    const TOdczyt &r = A_Odczyt;
    QJsonObject o;
    o.insert(QStringLiteral("time"), CzasUtc(r.Czas));
    o.insert(QStringLiteral("port"), r.Urzadzenie.port);
    o.insert(QStringLiteral("address"), r.Urzadzenie.address);
    o.insert(QStringLiteral("name"), orNull(r.Urzadzenie.name));
    o.insert(QStringLiteral("model"), orNull(r.Urzadzenie.model));
    o.insert(QStringLiteral("serial"), orNull(r.Urzadzenie.serial));
    o.insert(QStringLiteral("temperature"), orNull(r.Temperatura));
    o.insert(QStringLiteral("humidity"), orNull(r.Wilgotnosc));
    o.insert(QStringLiteral("unit"), QString(r.JednostkaLitera()));
    o.insert(QStringLiteral("status"), r.Status);
    o.insert(QStringLiteral("cause"), orNull(r.Status == ST_OK ? QString() : PolePrzyczyny(r.Przyczyna)));
    for (const TPoleWielkosci &p : kPolaPochodnych)
        o.insert(QLatin1String(p.Nazwa), orNull(r.Pochodne.*p.Pole));
    o.insert(QStringLiteral("alarms"), QJsonArray::fromStringList(r.Alarmy.Nazwy()));
    return o;
}

QString OdczytInflux(const TOdczyt &A_Odczyt)
{
    const TOdczyt &r = A_Odczyt;
    QString line = QStringLiteral("fenwire,port=%1,address=%2").arg(influxTag(r.Urzadzenie.port)).arg(r.Urzadzenie.address);
    // A tag with an empty value is not allowed: a missing one is left out.
    if (!r.Urzadzenie.name.isEmpty())
        line += QStringLiteral(",name=") + influxTag(r.Urzadzenie.name);
    if (!r.Urzadzenie.serial.isEmpty())
        line += QStringLiteral(",serial=") + influxTag(r.Urzadzenie.serial);
    QStringList fields;
    if (r.Udany()) {
        fields << QStringLiteral("temperature=%1").arg(*r.Temperatura, 0, 'f', 1);
        if (r.Urzadzenie.humidity.value_or(true) && r.Wilgotnosc)
            fields << QStringLiteral("humidity=%1").arg(*r.Wilgotnosc, 0, 'f', 1);
        for (const TPoleWielkosci &p : kPolaPochodnych) {
            if (const std::optional<double> v = r.Pochodne.*p.Pole)
                fields << QStringLiteral("%1=%2").arg(QLatin1String(p.Nazwa)).arg(*v, 0, 'f', kMiejscaPochodnych);
        }
    } else {
        // A gap in the series, with the status that made it.
        fields << QStringLiteral("status=%1i").arg(r.Status == ST_OK ? int(ST_TRANS_FAILED) : r.Status);
    }
    for (const TAlarm a : r.AlarmyUstawione.Lista())
        fields << QStringLiteral("%1=%2").arg(NazwaAlarmuInflux(a), r.Alarmy.Zawiera(a) ? QStringLiteral("true") : QStringLiteral("false"));
    const qint64 ns = r.Czas.toMSecsSinceEpoch() * 1000000;
    return line + QLatin1Char(' ') + fields.join(QLatin1Char(',')) + QLatin1Char(' ') + QString::number(ns);
}

QString PolePrzyczyny(const TPrzyczyna &A_Przyczyna)
{
    const QString words = Get_Cause_Str(A_Przyczyna);
    if (words.isEmpty())
        return QString();
    return isExchangeStatus(A_Przyczyna.Kod) ? QStringLiteral("%1 %2").arg(A_Przyczyna.Kod).arg(words) : words;
}

QString OpisWyniku(int A_Status, const TPrzyczyna &A_Przyczyna)
{
    const QString words = Get_Cause_Str(A_Przyczyna);
    if (A_Status == ST_OK || words.isEmpty())
        return QStringLiteral("%1 %2").arg(A_Status).arg(Get_Trans_Error_Str(A_Status));
    if (A_Przyczyna.Kod == A_Status)
        return QStringLiteral("%1 %2").arg(A_Status).arg(words);
    if (isExchangeStatus(A_Przyczyna.Kod))
        return QStringLiteral("%1 %2 (%3)").arg(A_Status).arg(words).arg(A_Przyczyna.Kod);
    return QStringLiteral("%1 %2").arg(A_Status).arg(words);
}

namespace Csv {

QByteArray Tekst(const QString &A_Tekst, Cudzyslow A_Kiedy)
{
    QByteArray bytes = A_Tekst.toUtf8();
    bytes.replace('\r', ' ').replace('\n', ' ');
    if (A_Kiedy == Cudzyslow::GdyTrzeba && !bytes.contains(',') && !bytes.contains('"'))
        return bytes;
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

QByteArray Liczba(const std::optional<double> &A_Wartosc, int A_Miejsc)
{
    return A_Wartosc ? QByteArray::number(*A_Wartosc, 'f', A_Miejsc) : QByteArray();
}

QByteArray Linia(const QByteArrayList &A_Pola)
{
    return A_Pola.join(',') + '\n';
}

bool Podziel(const QByteArray &A_Linia, QByteArrayList &A_Pola)
{
    A_Pola.clear();
    QByteArray pole;
    bool wCudzyslowie = false;
    for (qsizetype i = 0; i < A_Linia.size(); ++i) {
        const char c = A_Linia.at(i);
        if (wCudzyslowie) {
            if (c != '"') {
                pole += c;
            } else if (i + 1 < A_Linia.size() && A_Linia.at(i + 1) == '"') {
                pole += '"';
                ++i;
            } else {
                wCudzyslowie = false;
            }
        } else if (c == '"') {
            wCudzyslowie = true;
        } else if (c == ',') {
            A_Pola.push_back(pole);
            pole.clear();
        } else {
            pole += c;
        }
    }
    A_Pola.push_back(pole);
    return !wCudzyslowie;
}

} // namespace Csv
