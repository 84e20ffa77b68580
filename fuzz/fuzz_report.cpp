// Day files as a disk may hand them back, read by the report: any bytes
// give the same figures whether read whole or in blocks of any size (a
// line split between two reads is one line), and the figures hold
// together: minimum ≤ mean ≤ maximum, MKT between them, coverage a percent,
// every gap longer than the gap threshold. A time that reads writes back
// as the same instant.
//
// Script: u8 block size (0: the whole file at once), u8 options (bit 0:
// the period 2026-12-10 to 2026-12-11 with its chart, else any day; bit 1:
// limits), i8 limit value, then the bytes of the file.
#include "dn_raport.h"
#include "fuzz_checks.h"
#include "line_script.h"

#include <QtCore/QJsonDocument>

#include <cmath>

namespace {

// Sums of a million readings round; nothing here is closer than this.
constexpr double kTolerancja = 1e-6;

QJsonObject readAll(const QByteArray &bytes, size_t block, const QDate &from, const QDate &to,
                    const std::vector<TLimit> &limits, TRaport *out = nullptr)
{
    TLicznikRaportu licznik(from, to, limits);
    licznik.NowyPlik();
    const size_t step = block == 0 ? std::max<size_t>(1, size_t(bytes.size())) : block;
    for (size_t i = 0; i < size_t(bytes.size()); i += step)
        licznik.Dane(bytes.constData() + i, qsizetype(std::min(step, size_t(bytes.size()) - i)));
    licznik.KoniecPliku();
    licznik.Zakoncz();
    if (out)
        *out = licznik.Raport();
    return RaportJson(licznik.Raport());
}

bool between(double low, double v, double high)
{
    const double slack = kTolerancja * std::max({1.0, std::abs(low), std::abs(high)});
    return v >= low - slack && v <= high + slack;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    LineScript script(data, size);
    const size_t block = script.u8();
    const uint8_t options = script.u8();
    const double limit = static_cast<int8_t>(script.u8());
    const QByteArray bytes = script.rest();

    QDate from, to;
    if (options & 1) {
        from = QDate(2026, 12, 10);
        to = QDate(2026, 12, 11);
    }
    std::vector<TLimit> limits;
    if (options & 2) {
        for (const QString &name : NazwyLimitow())
            limits.push_back({name, limit});
    }

    TRaport r;
    const QJsonObject whole = readAll(bytes, 0, from, to, limits, &r);
    if (block != 0) {
        const QJsonObject split = readAll(bytes, block, from, to, limits);
        FUZZ_CHECK(split == whole, QStringLiteral("blocks of %1 read otherwise than the whole file: %2 vs %3")
                                       .arg(block)
                                       .arg(QString::fromUtf8(QJsonDocument(split).toJson(QJsonDocument::Compact)),
                                            QString::fromUtf8(QJsonDocument(whole).toJson(QJsonDocument::Compact))));
    }

    const qint64 lines = bytes.count('\n') + 1;
    FUZZ_CHECK(r.Udane + r.Nieudane + r.Pominiete <= lines,
               QStringLiteral("%1 + %2 + %3 records from %4 lines").arg(r.Udane).arg(r.Nieudane).arg(r.Pominiete).arg(lines));
    FUZZ_CHECK(r.Wielkosci[kTemperatura].Ile == r.Udane, QStringLiteral("temperatures not one per good reading"));
    for (int w = 0; w < kIleWielkosci; ++w) {
        const TStatystyka &s = r.Wielkosci[w];
        if (s.Ile == 0)
            continue;
        FUZZ_CHECK(between(s.Min, s.Srednia, s.Max),
                   QStringLiteral("%1: mean %2 outside %3..%4").arg(OpisWielkosci(w).Kolumna).arg(s.Srednia).arg(s.Min).arg(s.Max));
        const double sd = s.Odchylenie();
        FUZZ_CHECK(s.Ile < 2 ? std::isnan(sd) : sd >= 0 && std::isfinite(sd),
                   QStringLiteral("%1: stdev %2 of %3").arg(OpisWielkosci(w).Kolumna).arg(sd).arg(s.Ile));
    }
    if (r.Udane > 0) {
        const double mkt = r.Mkt();
        const TStatystyka &t = r.Wielkosci[kTemperatura];
        FUZZ_CHECK(std::isnan(mkt) || between(t.Min, mkt, t.Max),
                   QStringLiteral("MKT %1 outside %2..%3").arg(mkt).arg(t.Min).arg(t.Max));
        FUZZ_CHECK(between(0, r.Pokrycie(), 100), QStringLiteral("coverage %1").arg(r.Pokrycie()));
        FUZZ_CHECK(r.PierwszyUdany.Ms <= r.OstatniUdany.Ms, QStringLiteral("first after last"));
    }
    for (const TLuka &l : r.Luki)
        FUZZ_CHECK(l.Do.Ms - l.Od.Ms > kLukaMs, QStringLiteral("gap of %1 ms").arg(l.Do.Ms - l.Od.Ms));
    for (const TWynikLimitu &l : r.Limity) {
        FUZZ_CHECK(l.Sekundy >= 0 && l.Sekundy <= double(r.Udane) * kLukaMs / 1000.0,
                   QStringLiteral("%1: %2 s beyond from %3 readings").arg(l.Limit.Nazwa).arg(l.Sekundy).arg(r.Udane));
    }

    // The first field as a time: what reads, writes back as the same instant.
    const qsizetype comma = bytes.indexOf(',');
    const QByteArray first = comma < 0 ? bytes : bytes.left(comma);
    TCzasRaportu t;
    if (CzytajCzas(first.constData(), first.size(), t)) {
        const QByteArray again = TekstCzasu(t).toLatin1();
        TCzasRaportu back;
        FUZZ_CHECK(CzytajCzas(again.constData(), again.size(), back) && back.Ms == t.Ms && back.Offset == t.Offset,
                   QStringLiteral("%1 writes back as %2").arg(Hex(first), QString::fromLatin1(again)));
    }
    return 0;
}
