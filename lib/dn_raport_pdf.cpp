#include "dn_raport_pdf.h"

#include <QtCore/QSaveFile>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPageSize>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPdfWriter>

#include <cmath>
#include <functional>

namespace {

// The page in millimetres; drawing converts at the writer's resolution.
constexpr double kSzerokosc = 210.0;
constexpr double kWysokosc = 297.0;
constexpr double kMargines = 18.0;
constexpr double kDol = kWysokosc - 22.0; // where the content stops; the footer is below
constexpr double kStopka = kWysokosc - 12.0;
constexpr double kSzerokoscTresci = kSzerokosc - 2 * kMargines;
// Enough for hairlines and the chart's columns; the file stays small since
// only the envelope is drawn.
constexpr int kDpi = 300;
constexpr double kMmNaCal = 25.4;
constexpr double kWiersz = 4.6;       // a table row
constexpr double kWierszTekstu = 5.0; // a line of the head
constexpr double kOdstep = 4.0;       // between blocks
constexpr double kWysokoscWykresu = 72.0;
constexpr double kWysokoscTytulu = 11.0;   // the title and the space under it
constexpr double kSzerokoscNazwy = 42.0;   // the names of the head's lines
constexpr double kNadPodpisem = 12.0;      // room to sign above the lines
constexpr double kOdstepPodpisow = 6.0;
constexpr double kPunktyTytulu = 16;
constexpr double kPunktyNaglowka = 11;
constexpr double kPunktyTekstu = 9;
constexpr double kPunktyTabeli = 7.5;
constexpr double kPunktyStopki = 7;
constexpr int kTykiOsi = 6; // about this many values on an axis
const QColor kKolorTemperatury(0xB0, 0x2A, 0x1E);
const QColor kKolorWilgotnosci(0x1F, 0x5F, 0xA8);
const QColor kKolorLinii(0x88, 0x88, 0x88);
const QColor kKolorTla(0xEE, 0xEE, 0xEE);
constexpr int kPrzezroczystoscPasma = 150;
// A device that fails every few seconds for a month has tens of thousands
// of gaps: the printed list stops here (some twenty pages), the JSON keeps
// them all.
constexpr int kNajwiecejLukWPdf = 1000;
constexpr int64_t kMsDnia = 86400000;
constexpr int64_t kMsGodziny = 3600000;

QString liczba(double A_Wartosc, int A_Miejsca)
{
    return std::isfinite(A_Wartosc) ? QString::number(A_Wartosc, 'f', A_Miejsca) : QStringLiteral("–");
}

// "2026-12-10 18:03:04.250 +01:00": as recorded, easier to read.
QString czas(const TCzasRaportu &A_Czas)
{
    QString t = TekstCzasu(A_Czas);
    t[10] = QLatin1Char(' ');
    t.insert(23, QLatin1Char(' '));
    return t;
}

QString trwanie(double A_Sekundy)
{
    const int64_t s = int64_t(std::llround(A_Sekundy));
    const QString hms = QStringLiteral("%1:%2:%3")
                            .arg(s / 3600)
                            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return s >= 86400 ? QStringLiteral("%1 (%2 d)").arg(hms, liczba(A_Sekundy / 86400.0, 1)) : hms;
}

QString jednostka(const TRaport &A_Raport, int A_Wielkosc)
{
    const TOpisWielkosci &o = OpisWielkosci(A_Wielkosc);
    return *o.Jednostka ? QString::fromUtf8(o.Jednostka) : A_Raport.Jednostka;
}

// A step of 1, 2 or 5 × 10^n that gives about kTykiOsi values over a range.
double krokOsi(double A_Zakres)
{
    const double surowy = A_Zakres / kTykiOsi;
    const double rzad = std::pow(10.0, std::floor(std::log10(surowy)));
    for (double m : {1.0, 2.0, 5.0}) {
        if (m * rzad >= surowy)
            return m * rzad;
    }
    return 10.0 * rzad;
}

struct TKolumna
{
    QString Naglowek;
    double Szerokosc; // mm
    Qt::Alignment Wyrownanie;
};

// Lays the report out page by page. The same code runs twice: first
// without a painter to count the pages ("page 1 of N"), then drawing. Every
// block has a fixed height, so both runs break pages alike.
class TStrony
{
public:
    TStrony(const TRaport &A_Raport, const QDateTime &A_Utworzony)
        : m_raport(A_Raport)
        , m_stopka(QStringLiteral("Fenwire Monitor %1 \u2014 rh_poll report \u2014 made %2")
                       .arg(QStringLiteral(FENWIRE_VERSION_TEXT),
                            A_Utworzony.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"))))
    {
    }

    int Licz()
    {
        m_p = nullptr;
        rysuj();
        return m_strona;
    }

    void Rysuj(QPdfWriter &A_Pdf, QPainter &A_Painter, int A_Stron)
    {
        m_pdf = &A_Pdf;
        m_p = &A_Painter;
        m_stron = A_Stron;
        rysuj();
    }

private:
    static double px(double A_Mm) { return A_Mm * kDpi / kMmNaCal; }
    static QRectF prostokat(double A_X, double A_Y, double A_W, double A_H)
    {
        return QRectF(px(A_X), px(A_Y), px(A_W), px(A_H));
    }
    static QFont czcionka(double A_Punkty, bool A_Gruba = false)
    {
        QFont f(QString::fromLatin1(kCzcionkaRaportu));
        f.setPointSizeF(A_Punkty);
        f.setBold(A_Gruba);
        return f;
    }

    void tekst(double A_X, double A_Y, double A_W, double A_H, Qt::Alignment A_Wyrownanie, const QString &A_Tekst,
               const QFont &A_Czcionka, const QColor &A_Kolor = Qt::black)
    {
        if (!m_p)
            return;
        m_p->setFont(A_Czcionka);
        m_p->setPen(A_Kolor);
        const QString t = QFontMetricsF(A_Czcionka, m_pdf).elidedText(A_Tekst, Qt::ElideRight, px(A_W));
        m_p->drawText(prostokat(A_X, A_Y, A_W, A_H), int(A_Wyrownanie | Qt::AlignVCenter), t);
    }

    void linia(double A_X1, double A_Y1, double A_X2, double A_Y2, const QColor &A_Kolor = kKolorLinii,
               double A_Grubosc = 0.2)
    {
        if (!m_p)
            return;
        m_p->setPen(QPen(A_Kolor, px(A_Grubosc)));
        m_p->drawLine(QPointF(px(A_X1), px(A_Y1)), QPointF(px(A_X2), px(A_Y2)));
    }

    void stopka()
    {
        linia(kMargines, kStopka - 1.5, kSzerokosc - kMargines, kStopka - 1.5);
        tekst(kMargines, kStopka, kSzerokoscTresci * 0.8, 4, Qt::AlignLeft, m_stopka, czcionka(kPunktyStopki));
        tekst(kMargines, kStopka, kSzerokoscTresci, 4, Qt::AlignRight,
              QStringLiteral("Page %1 of %2").arg(m_strona).arg(m_stron), czcionka(kPunktyStopki));
    }

    void nowaStrona()
    {
        stopka();
        if (m_pdf && m_p)
            m_pdf->newPage();
        ++m_strona;
        m_y = kMargines;
    }

    // Room for A_Wysokosc on this page, or a new one.
    void miejsce(double A_Wysokosc)
    {
        if (m_y + A_Wysokosc > kDol)
            nowaStrona();
    }

    void tytulBloku(const QString &A_Tytul)
    {
        miejsce(kWierszTekstu + 2 * kWiersz);
        tekst(kMargines, m_y, kSzerokoscTresci, kWierszTekstu, Qt::AlignLeft, A_Tytul, czcionka(kPunktyNaglowka, true));
        m_y += kWierszTekstu + 1;
    }

    // A table whose rows run on over pages, its head repeated on each.
    void tabela(const std::vector<TKolumna> &A_Kolumny, const std::vector<QStringList> &A_Wiersze)
    {
        auto glowa = [&] {
            double x = kMargines;
            if (m_p) {
                m_p->fillRect(prostokat(kMargines, m_y, kSzerokoscTresci, kWiersz), kKolorTla);
            }
            for (const TKolumna &k : A_Kolumny) {
                tekst(x + 1, m_y, k.Szerokosc - 2, kWiersz, k.Wyrownanie, k.Naglowek, czcionka(kPunktyTabeli, true));
                x += k.Szerokosc;
            }
            m_y += kWiersz;
        };
        miejsce(2 * kWiersz);
        glowa();
        for (const QStringList &w : A_Wiersze) {
            if (m_y + kWiersz > kDol) {
                nowaStrona();
                glowa();
            }
            double x = kMargines;
            for (int i = 0; i < int(A_Kolumny.size()) && i < w.size(); ++i) {
                tekst(x + 1, m_y, A_Kolumny[size_t(i)].Szerokosc - 2, kWiersz, A_Kolumny[size_t(i)].Wyrownanie, w[i],
                      czcionka(kPunktyTabeli));
                x += A_Kolumny[size_t(i)].Szerokosc;
            }
            m_y += kWiersz;
            linia(kMargines, m_y, kSzerokosc - kMargines, m_y, kKolorTla);
        }
        m_y += kOdstep;
    }

    void para(const QString &A_Nazwa, const QString &A_Wartosc)
    {
        miejsce(kWierszTekstu);
        tekst(kMargines, m_y, kSzerokoscNazwy, kWierszTekstu, Qt::AlignLeft, A_Nazwa, czcionka(kPunktyTekstu, true));
        tekst(kMargines + kSzerokoscNazwy, m_y, kSzerokoscTresci - kSzerokoscNazwy, kWierszTekstu, Qt::AlignLeft, A_Wartosc,
              czcionka(kPunktyTekstu));
        m_y += kWierszTekstu;
    }

    void akapit(const QString &A_Tekst)
    {
        // Fixed height: a few lines of small print, wrapped by the painter.
        constexpr double kWysokosc = 13.0;
        miejsce(kWysokosc);
        if (m_p) {
            m_p->setFont(czcionka(kPunktyStopki));
            m_p->setPen(Qt::darkGray);
            m_p->drawText(prostokat(kMargines, m_y, kSzerokoscTresci, kWysokosc), Qt::TextWordWrap | Qt::AlignTop,
                          A_Tekst);
        }
        m_y += kWysokosc;
    }

    void rysuj()
    {
        const TRaport &r = m_raport;
        m_strona = 1;
        m_y = kMargines;

        tekst(kMargines, m_y, kSzerokoscTresci, 8, Qt::AlignLeft, QStringLiteral("Report of recorded readings"),
              czcionka(kPunktyTytulu, true));
        m_y += kWysokoscTytulu;

        const TUrzadzenieRaportu &u = r.Urzadzenie;
        QString urzadzenie = QStringLiteral("%1, address %2").arg(u.Port.isEmpty() ? QStringLiteral("?") : u.Port).arg(u.Adres);
        if (!u.Nazwa.isEmpty())
            urzadzenie = u.Nazwa + QStringLiteral(" \u2014 ") + urzadzenie;
        para(QStringLiteral("Device"), urzadzenie);
        if (!u.Model.isEmpty() || !u.NumerSeryjny.isEmpty()) {
            para(QStringLiteral("Model, serial number"),
                 QStringLiteral("%1, %2%3")
                     .arg(u.Model.isEmpty() ? QStringLiteral("?") : u.Model,
                          u.NumerSeryjny.isEmpty() ? QStringLiteral("?") : u.NumerSeryjny,
                          u.Firmware.isEmpty() ? QString() : QStringLiteral(", firmware ") + u.Firmware));
        }
        if (!u.InneZrodla.isEmpty())
            para(QStringLiteral("Also read from"), u.InneZrodla.join(QStringLiteral("; ")));
        para(QStringLiteral("Period"), QStringLiteral("%1 to %2 (whole local days)")
                                           .arg(r.Od.toString(Qt::ISODate), r.Do.toString(Qt::ISODate)));
        para(QStringLiteral("Readings"), QStringLiteral("%1 to %2").arg(czas(r.PierwszyUdany), czas(r.OstatniUdany)));
        para(QStringLiteral("Good readings"),
             QStringLiteral("%L1, coverage %2 %; %L3 failed; %L4 lines skipped (torn or unreadable)")
                 .arg(r.Udane)
                 .arg(liczba(r.Pokrycie(), 2))
                 .arg(r.Nieudane)
                 .arg(r.Pominiete));
        if (!r.NieczytelnePliki.isEmpty())
            para(QStringLiteral("Files not read"), r.NieczytelnePliki.join(QStringLiteral("; ")));
        para(QStringLiteral("Mean kinetic temp."),
             QStringLiteral("%1 %2 (\u0394H/R = %L3 K)").arg(liczba(r.Mkt(), 2), r.Jednostka).arg(kDeltaHPrzezR, 0, 'f', 0));
        m_y += kOdstep;

        tytulBloku(QStringLiteral("Figures"));
        std::vector<QStringList> wiersze;
        for (int w = 0; w < kIleWielkosci; ++w) {
            const TStatystyka &s = r.Wielkosci[w];
            if (s.Ile == 0)
                continue;
            const int miejsca = 1;
            wiersze.push_back({QStringLiteral("%1 (%2)").arg(QLatin1String(OpisWielkosci(w).Etykieta), jednostka(r, w)),
                               QStringLiteral("%L1").arg(s.Ile), liczba(s.Min, miejsca), czas(s.MinCzas),
                               liczba(s.Max, miejsca), czas(s.MaxCzas), liczba(s.Srednia, 2),
                               liczba(s.Odchylenie(), 2)});
        }
        if (r.Wielkosci[kWilgotnosc].Ile == 0)
            wiersze.push_back({QStringLiteral("Relative humidity"), QStringLiteral("not measured")});
        const Qt::Alignment prawo = Qt::AlignRight;
        tabela({{QStringLiteral("Quantity"), 29, Qt::AlignLeft},
                {QStringLiteral("Readings"), 14, prawo},
                {QStringLiteral("Min."), 10, prawo},
                {QStringLiteral("at"), 42, Qt::AlignLeft},
                {QStringLiteral("Max."), 10, prawo},
                {QStringLiteral("at"), 42, Qt::AlignLeft},
                {QStringLiteral("Mean"), 13, prawo},
                {QStringLiteral("Std dev."), 14, prawo}},
               wiersze);

        wykres();

        tytulBloku(QStringLiteral("Limits"));
        if (r.Limity.empty()) {
            para(QString(), QStringLiteral("No limits were given."));
            m_y += kOdstep;
        } else {
            const double zakres = double(r.OstatniUdany.Ms - r.PierwszyUdany.Ms) / 1000.0;
            wiersze.clear();
            for (const TWynikLimitu &l : r.Limity) {
                const bool temperatura = l.Limit.Nazwa.startsWith(QLatin1String("temperature"))
                    || l.Limit.Nazwa.startsWith(QLatin1String("dew-point"));
                wiersze.push_back({l.Limit.Nazwa,
                                   QStringLiteral("%1 %2").arg(l.Limit.Wartosc).arg(temperatura ? r.Jednostka : QStringLiteral("%")),
                                   l.Mierzone ? trwanie(l.Sekundy) : QStringLiteral("not recorded"),
                                   l.Mierzone && zakres > 0 ? liczba(100.0 * l.Sekundy / zakres, 2) + QStringLiteral(" %")
                                                            : QString()});
            }
            tabela({{QStringLiteral("Limit"), 44, Qt::AlignLeft},
                    {QStringLiteral("Value"), 30, prawo},
                    {QStringLiteral("Time beyond (h:mm:ss)"), 50, prawo},
                    {QStringLiteral("Of the readings' span"), 50, prawo}},
                   wiersze);
        }

        double wLukach = 0;
        for (const TLuka &l : r.Luki)
            wLukach += double(l.Do.Ms - l.Od.Ms) / 1000.0;
        tytulBloku(QStringLiteral("Gaps (more than %1 s without a good reading): %L2, together %3")
                       .arg(kLukaMs / 1000)
                       .arg(r.Luki.size())
                       .arg(trwanie(wLukach)));
        wiersze.clear();
        for (size_t i = 0; i < r.Luki.size() && i < size_t(kNajwiecejLukWPdf); ++i) {
            const TLuka &l = r.Luki[i];
            wiersze.push_back({QString::number(i + 1), czas(l.Od), czas(l.Do), trwanie(double(l.Do.Ms - l.Od.Ms) / 1000.0)});
        }
        if (r.Luki.size() > size_t(kNajwiecejLukWPdf)) {
            wiersze.push_back({QString(), QStringLiteral("and %L1 more, all in --json")
                                              .arg(r.Luki.size() - size_t(kNajwiecejLukWPdf))});
        }
        if (!wiersze.empty()) {
            tabela({{QStringLiteral("#"), 14, prawo},
                    {QStringLiteral("From (last good reading)"), 55, Qt::AlignLeft},
                    {QStringLiteral("To (next good reading)"), 55, Qt::AlignLeft},
                    {QStringLiteral("Length (h:mm:ss)"), 50, prawo}},
                   wiersze);
        } else {
            m_y += kOdstep;
        }

        tytulBloku(QStringLiteral("Alarm events: %L1").arg(r.Alarmy.size() + size_t(r.AlarmyPoza)));
        wiersze.clear();
        for (const TWpisLoguAlarmow &a : r.Alarmy) {
            TCzasRaportu kiedy;
            const QByteArray tekstCzasu = a.Czas.toLatin1();
            const bool czytelny = CzytajCzas(tekstCzasu.constData(), tekstCzasu.size(), kiedy);
            wiersze.push_back({czytelny ? czas(kiedy) : a.Czas, a.Zdarzenie, a.Alarm, a.Wartosc, a.Limit, a.Jednostka, a.Uzytkownik});
        }
        if (r.AlarmyPoza > 0)
            wiersze.push_back({QStringLiteral("and %L1 more").arg(r.AlarmyPoza)});
        if (!wiersze.empty()) {
            tabela({{QStringLiteral("Time"), 46, Qt::AlignLeft},
                    {QStringLiteral("Event"), 24, Qt::AlignLeft},
                    {QStringLiteral("Alarm"), 34, Qt::AlignLeft},
                    {QStringLiteral("Value"), 16, prawo},
                    {QStringLiteral("Limit"), 16, prawo},
                    {QStringLiteral("Unit"), 12, Qt::AlignLeft},
                    {QStringLiteral("User"), 26, Qt::AlignLeft}},
                   wiersze);
        } else {
            m_y += kOdstep;
        }

        akapit(QStringLiteral(
            "A good reading has status 0 and a temperature; failed readings count as missing. Coverage is 100 \u00D7 good "
            "readings \u00F7 the seconds from the first to the last good reading (at most 100 %). A gap runs from the good "
            "reading before it to the good reading after it. Each good reading beyond a limit counts the time to the next "
            "good reading, at most %1 s. The mean kinetic temperature is computed in kelvin over the good readings. "
            "Lines torn by a power cut are skipped and counted.")
                   .arg(kLukaMs / 1000));

        // The signature block stays whole on one page.
        constexpr double kPodpis = 24.0;
        miejsce(kPodpis);
        m_y += kNadPodpisem;
        const double trzecia = kSzerokoscTresci / 3;
        const QString podpisy[] = {QStringLiteral("Name"), QStringLiteral("Date"), QStringLiteral("Signature")};
        for (int i = 0; i < 3; ++i) {
            const double x = kMargines + i * trzecia;
            linia(x, m_y, x + trzecia - kOdstepPodpisow, m_y, Qt::black, 0.25);
            tekst(x, m_y + 0.5, trzecia - kOdstepPodpisow, 4, Qt::AlignLeft, podpisy[i], czcionka(kPunktyStopki));
        }
        m_y += kPodpis - kNadPodpisem;
        stopka();
    }

    // Temperature on the left axis, humidity on the right, each as its band
    // between the minimum and maximum of every pixel column, so a month of
    // readings draws as fast as a day and shows every extreme.
    void wykres()
    {
        const TRaport &r = m_raport;
        constexpr double kOsY = 12.0;     // room for the values of each axis
        constexpr double kLegenda = 6.0;
        constexpr double kOsX = 6.0;
        tytulBloku(QStringLiteral("Chart"));
        miejsce(kLegenda + kWysokoscWykresu + kOsX);
        const double y0 = m_y + kLegenda;
        const double x0 = kMargines + kOsY;
        const double w = kSzerokoscTresci - 2 * kOsY;
        const double h = kWysokoscWykresu;
        m_y = y0 + h + kOsX + kOdstep;
        if (!m_p || r.Wykres.empty())
            return;

        const bool jestWilgotnosc = r.Wielkosci[kWilgotnosc].Ile > 0;
        tekst(x0, y0 - kLegenda, w / 2, kLegenda - 1, Qt::AlignLeft,
              QStringLiteral("\u25A0 Temperature (%1), left axis").arg(r.Jednostka), czcionka(kPunktyTabeli),
              kKolorTemperatury);
        if (jestWilgotnosc) {
            tekst(x0 + w / 2, y0 - kLegenda, w / 2, kLegenda - 1, Qt::AlignRight,
                  QStringLiteral("\u25A0 Relative humidity (%), right axis"), czcionka(kPunktyTabeli), kKolorWilgotnosci);
        }
        m_p->setPen(QPen(kKolorLinii, px(0.2)));
        m_p->setBrush(Qt::NoBrush);
        m_p->drawRect(prostokat(x0, y0, w, h));

        // The ranges: the data's, widened to show the limits.
        struct TOs
        {
            double Min, Max;
        };
        auto zakres = [&](int A_Wielkosc, bool A_Temperatura) {
            TOs o{r.Wielkosci[A_Wielkosc].Min, r.Wielkosci[A_Wielkosc].Max};
            for (const TWynikLimitu &l : r.Limity) {
                if (l.Limit.Nazwa.startsWith(QLatin1String(A_Temperatura ? "temperature" : "humidity"))) {
                    o.Min = std::min(o.Min, l.Limit.Wartosc);
                    o.Max = std::max(o.Max, l.Limit.Wartosc);
                }
            }
            const double margines = std::max((o.Max - o.Min) * 0.05, 0.5);
            o.Min -= margines;
            o.Max += margines;
            const double krok = krokOsi(o.Max - o.Min);
            o.Min = std::floor(o.Min / krok) * krok;
            o.Max = std::ceil(o.Max / krok) * krok;
            return o;
        };
        const TOs osie[2] = {zakres(kTemperatura, true), jestWilgotnosc ? zakres(kWilgotnosc, false) : TOs{0, 100}};
        const QColor kolory[2] = {kKolorTemperatury, kKolorWilgotnosci};
        auto yWartosci = [&](int A_Seria, double A_Wartosc) {
            const TOs &o = osie[A_Seria];
            return y0 + h - (A_Wartosc - o.Min) / (o.Max - o.Min) * h;
        };

        // Axes: grid and values of temperature on the left, humidity on the right.
        for (int s = 0; s < (jestWilgotnosc ? 2 : 1); ++s) {
            const double krok = krokOsi(osie[s].Max - osie[s].Min);
            for (double v = osie[s].Min; v <= osie[s].Max + krok / 2; v += krok) {
                const double y = yWartosci(s, v);
                if (s == 0)
                    linia(x0, y, x0 + w, y, kKolorTla, 0.15);
                const QString t = QString::number(v, 'f', krok < 1 ? 1 : 0);
                if (s == 0)
                    tekst(x0 - kOsY, y - 2, kOsY - 1, 4, Qt::AlignRight, t, czcionka(kPunktyStopki), kolory[s]);
                else
                    tekst(x0 + w + 1, y - 2, kOsY - 1, 4, Qt::AlignLeft, t, czcionka(kPunktyStopki), kolory[s]);
            }
        }
        // Time: days, or hours within a day.
        const int64_t dlugosc = r.WykresDoMs - r.WykresOdMs;
        const int dni = int(dlugosc / kMsDnia);
        const int64_t krokCzasu = dni <= 1 ? 3 * kMsGodziny : kMsDnia * std::max(1, (dni + 9) / 10);
        for (int64_t t = 0; t <= dlugosc; t += krokCzasu) {
            const double x = x0 + double(t) / double(dlugosc) * w;
            linia(x, y0, x, y0 + h, kKolorTla, 0.15);
            linia(x, y0 + h, x, y0 + h + 1, kKolorLinii, 0.2);
            const QDate dzien = r.Od.addDays(t / kMsDnia);
            const QString etykieta = dni <= 1 ? QStringLiteral("%1:00").arg(t / kMsGodziny % 24, 2, 10, QLatin1Char('0'))
                                              : dzien.toString(QStringLiteral("MM-dd"));
            tekst(x - 10, y0 + h + 1, 20, 4, Qt::AlignHCenter, etykieta, czcionka(kPunktyStopki));
        }

        // Limits, dashed in their quantity's colour.
        m_p->save();
        m_p->setClipRect(prostokat(x0, y0, w, h));
        for (const TWynikLimitu &l : r.Limity) {
            const int s = l.Limit.Nazwa.startsWith(QLatin1String("temperature")) ? 0
                : l.Limit.Nazwa.startsWith(QLatin1String("humidity")) && jestWilgotnosc ? 1
                                                                                        : -1;
            if (s < 0)
                continue;
            QPen pioro(kolory[s], px(0.3), Qt::DashLine);
            m_p->setPen(pioro);
            const double y = yWartosci(s, l.Limit.Wartosc);
            m_p->drawLine(QPointF(px(x0), px(y)), QPointF(px(x0 + w), px(y)));
        }

        // The envelope: each pixel column takes the buckets that fall in it.
        const int kolumny = int(px(w));
        const int kubelki = int(r.Wykres.size());
        // Humidity first: the temperature, which the MKT and most limits are
        // about, is drawn over it.
        for (int s = (jestWilgotnosc ? 1 : 0); s >= 0; --s) {
            QPainterPath pasmo;
            std::vector<QPointF> gora, dol;
            auto zamknij = [&] {
                if (gora.empty())
                    return;
                QPolygonF wielokat;
                for (const QPointF &p : gora)
                    wielokat << p;
                for (auto it = dol.rbegin(); it != dol.rend(); ++it)
                    wielokat << *it;
                pasmo.addPolygon(wielokat);
                pasmo.closeSubpath();
                gora.clear();
                dol.clear();
            };
            for (int c = 0; c < kolumny; ++c) {
                const int b0 = int(int64_t(c) * kubelki / kolumny);
                const int b1 = std::max(b0 + 1, int(int64_t(c + 1) * kubelki / kolumny));
                bool jest = false;
                float mn = 0, mx = 0;
                for (int b = b0; b < b1 && b < kubelki; ++b) {
                    const TKubelek &k = r.Wykres[size_t(b)];
                    if (!k.Jest[s])
                        continue;
                    mn = jest ? std::min(mn, k.Min[s]) : k.Min[s];
                    mx = jest ? std::max(mx, k.Max[s]) : k.Max[s];
                    jest = true;
                }
                if (!jest) {
                    zamknij();
                    continue;
                }
                const double x = px(x0) + c + 0.5;
                gora.emplace_back(x, px(yWartosci(s, mx)));
                dol.emplace_back(x, px(yWartosci(s, mn)));
            }
            zamknij();
            QColor wypelnienie = kolory[s];
            wypelnienie.setAlpha(kPrzezroczystoscPasma);
            m_p->setBrush(wypelnienie);
            // The outline gives a flat stretch (one value) its thickness.
            m_p->setPen(QPen(kolory[s], px(0.25), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            m_p->drawPath(pasmo);
        }
        m_p->restore();
    }

    const TRaport &m_raport;
    const QString m_stopka;
    QPdfWriter *m_pdf = nullptr;
    QPainter *m_p = nullptr;
    int m_strona = 1;
    int m_stron = 1;
    double m_y = kMargines;
};

} // namespace

bool PiszRaportPdf(const TRaport &A_Raport, QIODevice *A_Wyjscie, const QDateTime &A_Utworzony, QString &A_Blad)
{
    TStrony strony(A_Raport, A_Utworzony);
    const int stron = strony.Licz();
    QPdfWriter pdf(A_Wyjscie);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setResolution(kDpi);
    pdf.setCreator(QStringLiteral("Fenwire Monitor %1").arg(QStringLiteral(FENWIRE_VERSION_TEXT)));
    pdf.setTitle(QStringLiteral("Report of recorded readings, %1 to %2")
                     .arg(A_Raport.Od.toString(Qt::ISODate), A_Raport.Do.toString(Qt::ISODate)));
    QPainter painter;
    if (!painter.begin(&pdf)) {
        A_Blad = QStringLiteral("cannot start the PDF");
        return false;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    strony.Rysuj(pdf, painter, stron);
    if (!painter.end()) {
        A_Blad = QStringLiteral("cannot finish the PDF");
        return false;
    }
    return true;
}

bool ZapiszRaportPdf(const TOpcjeRaportu &A_Opcje, const QString &A_Plik, QString &A_Blad)
{
    TRaport raport;
    if (!LiczRaport(A_Opcje, raport, A_Blad))
        return false;
    if (raport.Udane == 0) {
        A_Blad = QStringLiteral("no good reading in %1 to %2").arg(raport.Od.toString(Qt::ISODate), raport.Do.toString(Qt::ISODate));
        return false;
    }
    QSaveFile plik(A_Plik);
    if (!plik.open(QIODevice::WriteOnly)) {
        A_Blad = QStringLiteral("cannot write %1: %2").arg(A_Plik, plik.errorString());
        return false;
    }
    if (!PiszRaportPdf(raport, &plik, QDateTime::currentDateTime(), A_Blad))
        return false;
    if (!plik.commit()) {
        A_Blad = QStringLiteral("cannot write %1: %2").arg(A_Plik, plik.errorString());
        return false;
    }
    return true;
}
