#include "alarmy_okna.h"

#include "dane.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

const std::array<TOpisDolnych, kDolneCyfryLiczba> kDolne{{
    {"humidity", "Humidity", nullptr, "%"},
    {"dew-point", "Dew point", &TWielkosciPochodne::PunktRosy, ""},
    {"frost-point", "Frost point", &TWielkosciPochodne::PunktSzronu, ""},
    {"absolute-humidity", "Absolute humidity", &TWielkosciPochodne::WilgotnoscBezwzgledna, "g/m\u00B3"},
    {"mixing-ratio", "Mixing ratio", &TWielkosciPochodne::StosunekZmieszania, "g/kg"},
    {"enthalpy", "Enthalpy", &TWielkosciPochodne::Entalpia, "kJ/kg"},
}};

constexpr char kKluczCisnienia[] = "pressure";
constexpr char kKluczDolnych[] = "lower-digits";
// The monitor's own key of [alarms]; rh_poll's reader never sees it.
constexpr char kKluczDzwieku[] = "sound";
// What a removed limit or no-data is written as, so that the key left in the
// file reads back as "not watched".
const QString kWylaczone = QStringLiteral("off");
// Decimals of the derived values in the tooltip, as the recordings keep them.
constexpr int kMiejscPochodnych = 2;
// Digits a setting is written with: enough for any value typed in.
constexpr int kCyfryUstawien = 10;

QString liczba(double A_Wartosc)
{
    return QString::number(A_Wartosc, 'g', kCyfryUstawien);
}

std::optional<double> czytajLiczbe(const QString &A_Tekst)
{
    bool ok = false;
    const double v = A_Tekst.trimmed().toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// The keys of [alarms] that rh_poll's reader takes, without the monitor's own.
TKluczeWartosci kluczeAlarmow(const TWpisyIni &A_Wpisy, std::optional<QString> &A_Dzwiek)
{
    TKluczeWartosci k;
    for (const auto &wpis : A_Wpisy) {
        if (wpis.first.compare(QLatin1String(kKluczDzwieku), Qt::CaseInsensitive) == 0)
            A_Dzwiek = wpis.second;
        else
            k.emplace_back(wpis.first, wpis.second);
    }
    return k;
}

bool maKlucz(const TWpisyIni &A_Wpisy, const QString &A_Klucz)
{
    for (const auto &wpis : A_Wpisy)
        if (wpis.first.compare(A_Klucz, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

const TOpisDolnych &OpisDolnych(TDolneCyfry A_Co)
{
    return kDolne[static_cast<size_t>(A_Co)];
}

std::optional<TDolneCyfry> DolneZKlucza(const QString &A_Klucz)
{
    for (size_t i = 0; i < kDolne.size(); ++i)
        if (A_Klucz.trimmed().compare(QLatin1String(kDolne[i].Klucz), Qt::CaseInsensitive) == 0)
            return static_cast<TDolneCyfry>(i);
    return std::nullopt;
}

QString JednostkaDolnych(TDolneCyfry A_Co, const QString &A_JednostkaTemperatury)
{
    const TOpisDolnych &o = OpisDolnych(A_Co);
    return *o.Jednostka ? QString::fromUtf8(o.Jednostka) : A_JednostkaTemperatury;
}

std::optional<double> WartoscDolnych(TDolneCyfry A_Co, const TOdczyt &A_Odczyt)
{
    const TOpisDolnych &o = OpisDolnych(A_Co);
    return o.Pole ? A_Odczyt.Pochodne.*o.Pole : A_Odczyt.Wilgotnosc;
}

QString OpisPochodnych(const TOdczyt &A_Odczyt, double A_CisnienieHpa)
{
    QStringList linie;
    for (size_t i = 1; i < kDolne.size(); ++i) {
        const TDolneCyfry co = static_cast<TDolneCyfry>(i);
        const std::optional<double> v = WartoscDolnych(co, A_Odczyt);
        const QString nazwa = QString::fromUtf8(kDolne[i].Nazwa);
        linie << (v ? QStringLiteral("%1: %2 %3")
                          .arg(nazwa, QString::number(*v, 'f', kMiejscPochodnych),
                               JednostkaDolnych(co, A_Odczyt.Jednostka()))
                    : QStringLiteral("%1: \u2014").arg(nazwa));
    }
    linie << QStringLiteral("at %1 hPa").arg(liczba(A_CisnienieHpa));
    return linie.join(QLatin1Char('\n'));
}

QString CzytajUstawieniaPochodnych(const QString &A_Ini, TUstawieniaPochodnych &A_Ustawienia)
{
    TWpisyIni wpisy;
    if (!LoadIniSection(A_Ini, kSekcjaPochodnych, wpisy))
        return QStringLiteral("%1 cannot be read").arg(A_Ini);
    TUstawieniaPochodnych u;
    for (const auto &wpis : wpisy) {
        if (wpis.first.compare(QLatin1String(kKluczCisnienia), Qt::CaseInsensitive) == 0) {
            const std::optional<double> p = czytajLiczbe(wpis.second);
            if (!p || !CisnienieDozwolone(*p))
                return QStringLiteral("[%1] %2 takes hPa from %3 to %4, not '%5'")
                    .arg(QLatin1String(kSekcjaPochodnych), QLatin1String(kKluczCisnienia), liczba(kCisnienieMinHpa),
                         liczba(kCisnienieMaxHpa), wpis.second);
            u.CisnienieHpa = *p;
        } else if (wpis.first.compare(QLatin1String(kKluczDolnych), Qt::CaseInsensitive) == 0) {
            const std::optional<TDolneCyfry> d = DolneZKlucza(wpis.second);
            if (!d)
                return QStringLiteral("[%1] %2 does not know '%3'")
                    .arg(QLatin1String(kSekcjaPochodnych), QLatin1String(kKluczDolnych), wpis.second);
            u.Dolne = *d;
        }
    }
    A_Ustawienia = u;
    return QString();
}

QString CzytajUstawieniaAlarmowOkna(const QString &A_Ini, TUstawieniaAlarmowOkna &A_Ustawienia)
{
    TWpisyIni wpisy;
    if (!LoadIniSection(A_Ini, kSekcjaAlarmow, wpisy))
        return QStringLiteral("%1 cannot be read").arg(A_Ini);
    std::optional<QString> dzwiek;
    const TKluczeWartosci klucze = kluczeAlarmow(wpisy, dzwiek);
    TUstawieniaAlarmowOkna u;
    const QString blad = CzytajSekcjeAlarmow(klucze, u.Alarmy);
    if (!blad.isEmpty())
        return QStringLiteral("[%1] %2").arg(QLatin1String(kSekcjaAlarmow), blad);
    if (dzwiek && !ParseIniBool(*dzwiek, u.Dzwiek))
        return QStringLiteral("[%1] %2 takes 1 or 0, not '%3'")
            .arg(QLatin1String(kSekcjaAlarmow), QLatin1String(kKluczDzwieku), *dzwiek);
    A_Ustawienia = u;
    return QString();
}

bool ZapiszUstawieniaPochodnych(const QString &A_Ini, const TUstawieniaPochodnych &A_Ustawienia)
{
    TWpisyIni byly;
    if (!LoadIniSection(A_Ini, kSekcjaPochodnych, byly))
        return false;
    TWpisyIni wpisy;
    const auto dodaj = [&](const char *A_Klucz, const QString &A_Wartosc, bool A_Domyslna) {
        // A default the file never held stays out of it.
        if (!A_Domyslna || maKlucz(byly, QLatin1String(A_Klucz)))
            wpisy.emplace_back(QLatin1String(A_Klucz), A_Wartosc);
    };
    dodaj(kKluczCisnienia, liczba(A_Ustawienia.CisnienieHpa), A_Ustawienia.CisnienieHpa == kCisnienieNormalneHpa);
    dodaj(kKluczDolnych, QLatin1String(OpisDolnych(A_Ustawienia.Dolne).Klucz),
          A_Ustawienia.Dolne == TDolneCyfry::Wilgotnosc);
    // Written only when something differs: an unchanged file keeps its time.
    TUstawieniaPochodnych teraz;
    if (CzytajUstawieniaPochodnych(A_Ini, teraz).isEmpty() && teraz.CisnienieHpa == A_Ustawienia.CisnienieHpa
        && teraz.Dolne == A_Ustawienia.Dolne)
        return true;
    return SaveIniSectionValues(A_Ini, kSekcjaPochodnych, wpisy);
}

bool ZapiszUstawieniaAlarmowOkna(const QString &A_Ini, const TUstawieniaAlarmowOkna &A_Ustawienia)
{
    TWpisyIni byly;
    if (!LoadIniSection(A_Ini, kSekcjaAlarmow, byly))
        return false;
    const TKluczeWartosci inne = ZapiszSekcjeAlarmow(A_Ustawienia.Alarmy);
    const TUstawieniaAlarmow domyslne;
    TWpisyIni wpisy;
    for (const QString &klucz : KluczeAlarmow()) {
        const auto it = std::find_if(inne.begin(), inne.end(), [&](const auto &A_Kw) { return A_Kw.first == klucz; });
        if (it != inne.end()) {
            wpisy.emplace_back(klucz, it->second);
            continue;
        }
        if (!maKlucz(byly, klucz))
            continue;
        // In the file, and now at its default: said so, not left as it was.
        if (klucz == QLatin1String("delay"))
            wpisy.emplace_back(klucz, liczba(domyslne.Opoznienie));
        else if (klucz == QLatin1String("hysteresis"))
            wpisy.emplace_back(klucz, liczba(domyslne.Histereza));
        else
            wpisy.emplace_back(klucz, kWylaczone);
    }
    if (A_Ustawienia.Dzwiek || maKlucz(byly, QLatin1String(kKluczDzwieku)))
        wpisy.emplace_back(QLatin1String(kKluczDzwieku), A_Ustawienia.Dzwiek ? QStringLiteral("1") : QStringLiteral("0"));
    TUstawieniaAlarmowOkna teraz;
    if (CzytajUstawieniaAlarmowOkna(A_Ini, teraz).isEmpty() && teraz.Alarmy == A_Ustawienia.Alarmy
        && teraz.Dzwiek == A_Ustawienia.Dzwiek)
        return true;
    return SaveIniSectionValues(A_Ini, kSekcjaAlarmow, wpisy);
}

// ---------------------------------------------------------------------------
// TForm_Alarmy

TForm_Alarmy::TForm_Alarmy(const TUstawieniaAlarmowOkna &A_Alarmy, double A_CisnienieHpa,
                           const QString &A_JednostkaTemperatury, QWidget *parent)
    : QDialog(parent)
    , m_alarmy(A_Alarmy)
    , m_cisnienie(A_CisnienieHpa)
{
    setObjectName(QStringLiteral("Form_Alarmy"));
    setWindowTitle(QStringLiteral("Alarm limits"));
    const auto pole = [this](const QString &A_Nazwa, const QString &A_Tekst) {
        auto *ed = new QLineEdit(A_Tekst, this);
        ed->setObjectName(QStringLiteral("ed_") + A_Nazwa);
        return ed;
    };

    // Low and high side by side, a row per quantity.
    auto *siatka = new QGridLayout;
    siatka->addWidget(new QLabel(QStringLiteral("Low"), this), 0, 1);
    siatka->addWidget(new QLabel(QStringLiteral("High"), this), 0, 2);
    const QString jednostki[kWielkosciAlarmow] = {A_JednostkaTemperatury, QStringLiteral("%"), A_JednostkaTemperatury};
    const char *nazwy[kWielkosciAlarmow] = {"Temperature", "Humidity", "Dew point"};
    for (int i = 0; i < kAlarmyProgowe; ++i) {
        const TAlarm alarm = static_cast<TAlarm>(i);
        const std::optional<double> prog = m_alarmy.Alarmy.Prog(alarm);
        m_progi[size_t(i)] = pole(NazwaAlarmu(alarm), prog ? liczba(*prog) : QString());
        m_progi[size_t(i)]->setPlaceholderText(QStringLiteral("off"));
        const int wiersz = i / 2 + 1;
        siatka->addWidget(m_progi[size_t(i)], wiersz, AlarmWysoki(alarm) ? 2 : 1);
        if (AlarmWysoki(alarm)) {
            siatka->addWidget(new QLabel(QString::fromLatin1(nazwy[i / 2]), this), wiersz, 0);
            siatka->addWidget(new QLabel(jednostki[i / 2], this), wiersz, 3);
        }
    }

    auto *form = new QFormLayout;
    m_opoznienie = pole(QStringLiteral("delay"), liczba(m_alarmy.Alarmy.Opoznienie));
    m_histereza = pole(QStringLiteral("hysteresis"), liczba(m_alarmy.Alarmy.Histereza));
    m_brakDanych = pole(QStringLiteral("no-data"),
                        m_alarmy.Alarmy.BrakDanych ? liczba(*m_alarmy.Alarmy.BrakDanych) : QString());
    m_brakDanych->setPlaceholderText(QStringLiteral("off"));
    m_cisnienieEd = pole(QStringLiteral("pressure"), liczba(m_cisnienie));
    form->addRow(QStringLiteral("Delay (s)"), m_opoznienie);
    form->addRow(QStringLiteral("Hysteresis"), m_histereza);
    form->addRow(QStringLiteral("No data for (s)"), m_brakDanych);
    m_dzwiek = new QCheckBox(QStringLiteral("Sound until acknowledged"), this);
    m_dzwiek->setObjectName(QStringLiteral("cb_sound"));
    m_dzwiek->setChecked(m_alarmy.Dzwiek);
    form->addRow(m_dzwiek);
    form->addRow(QStringLiteral("Air pressure for derived values (hPa)"), m_cisnienieEd);

    m_blad = new QLabel(this);
    m_blad->setObjectName(QStringLiteral("lab_error"));
    m_blad->setWordWrap(true);
    QPalette p = m_blad->palette();
    p.setColor(QPalette::WindowText, Qt::red);
    m_blad->setPalette(p);

    auto *przyciski = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(przyciski, &QDialogButtonBox::accepted, this, &TForm_Alarmy::accept);
    connect(przyciski, &QDialogButtonBox::rejected, this, &TForm_Alarmy::reject);

    auto *uklad = new QVBoxLayout(this);
    uklad->addLayout(siatka);
    uklad->addLayout(form);
    uklad->addWidget(m_blad);
    uklad->addWidget(przyciski);
}

bool TForm_Alarmy::Przejmij(QString &A_Blad)
{
    // The words of the shared reader, so the dialog and rh_poll say the same.
    TUstawieniaAlarmow a = m_alarmy.Alarmy;
    // An empty limit is not watched; an empty delay or hysteresis is its default.
    const auto ustaw = [&](const QString &A_Klucz, const QString &A_Tekst, const QString &A_Pusty = kWylaczone) {
        const QString tekst = A_Tekst.trimmed();
        A_Blad = UstawKluczAlarmu(a, A_Klucz, tekst.isEmpty() ? A_Pusty : tekst);
        return A_Blad.isEmpty();
    };
    for (int i = 0; i < kAlarmyProgowe; ++i)
        if (!ustaw(NazwaAlarmu(static_cast<TAlarm>(i)), m_progi[size_t(i)]->text()))
            return false;
    const TUstawieniaAlarmow domyslne;
    if (!ustaw(QStringLiteral("delay"), m_opoznienie->text(), liczba(domyslne.Opoznienie))
        || !ustaw(QStringLiteral("hysteresis"), m_histereza->text(), liczba(domyslne.Histereza))
        || !ustaw(QStringLiteral("no-data"), m_brakDanych->text()))
        return false;
    A_Blad = SprawdzUstawieniaAlarmow(a);
    if (!A_Blad.isEmpty())
        return false;
    const std::optional<double> p = czytajLiczbe(m_cisnienieEd->text());
    if (!p || !CisnienieDozwolone(*p)) {
        A_Blad = QStringLiteral("The air pressure takes hPa from %1 to %2, not '%3'")
                     .arg(liczba(kCisnienieMinHpa), liczba(kCisnienieMaxHpa), m_cisnienieEd->text());
        return false;
    }
    m_alarmy.Alarmy = a;
    m_alarmy.Dzwiek = m_dzwiek->isChecked();
    m_cisnienie = *p;
    return true;
}

void TForm_Alarmy::accept()
{
    QString blad;
    if (!Przejmij(blad)) {
        m_blad->setText(blad);
        return;
    }
    m_blad->clear();
    QDialog::accept();
}
