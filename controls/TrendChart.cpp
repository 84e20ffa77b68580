#include "TrendChart.h"

#include <QtCore/QDateTime>
#include <algorithm>
#include <cmath>

namespace {

const QColor kRed(0xFF, 0x00, 0x00);
const QColor kLime(0x00, 0xFF, 0x00);
const QColor kGrey(0x80, 0x80, 0x80);

// --- Chart --------------------------------------------------------------------------------

constexpr int kChartFontPx = 11;
constexpr int kSeriesPenWidth = 2;
// Time labels every 30 s, or a whole multiple of it when that many labels
// would not fit the axis.
constexpr double kTimeLabelStepS = 30.0;
constexpr int kTimeLabelsMax = 5;
// The time axis of a single point still spans this much.
constexpr double kMinTimeSpanS = 1.0;
const QString kTimeFormat = QStringLiteral("hh:mm:ss");
const QColor kFrameColor(0xC0, 0xC0, 0xC0); // silver

QFont arial(int pixelSize)
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(pixelSize);
    return f;
}

// Time labels at a fixed step (a multiple of 30 s as the span requires)
// rather than at the steps the ticker would choose itself.
class TTimeTicker : public QCPAxisTickerDateTime
{
protected:
    double getTickStep(const QCPRange &range) override
    {
        const double labels = range.size() / kTimeLabelStepS;
        const double multiple = std::max(1.0, std::ceil(labels / kTimeLabelsMax));
        return kTimeLabelStepS * multiple;
    }
    int getSubTickCount(double) override { return 0; }
};

double nowKey()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

// ============================================================================
// TTrendChart

TTrendChart::TTrendChart(QWidget *parent)
    : QCustomPlot(parent)
{
    setBackground(QBrush(Qt::black));
    axisRect()->setBackground(QBrush(Qt::black));
    legend->setVisible(false);

    const QFont font = arial(kChartFontPx);
    const QPen axisPen(Qt::white);
    auto styleAxis = [&](QCPAxis *axis, const QColor &labels) {
        axis->setBasePen(axisPen);
        axis->setTickPen(axisPen);
        axis->setSubTickPen(axisPen);
        axis->setTickLabelFont(font);
        axis->setTickLabelColor(labels);
        axis->setSubTicks(false);
    };

    m_ticker.reset(new TTimeTicker);
    m_ticker->setDateTimeFormat(kTimeFormat);
    m_ticker->setDateTimeSpec(Qt::LocalTime);
    xAxis->setTicker(m_ticker);
    styleAxis(xAxis, Qt::white);
    xAxis->grid()->setPen(QPen(kGrey, 1, Qt::DotLine));

    styleAxis(yAxis, kRed);
    yAxis->grid()->setVisible(false);
    yAxis->setRange(kDesignTempOd, kDesignTempDo);

    yAxis2->setVisible(true);
    styleAxis(yAxis2, kLime);
    yAxis2->grid()->setVisible(false);
    yAxis2->setRange(kDesignWilgOd, kDesignWilgDo);

    // The top edge of the plot closes the silver frame.
    xAxis2->setVisible(true);
    xAxis2->setTicks(false);
    xAxis2->setTickLabels(false);
    xAxis2->setBasePen(QPen(kFrameColor));

    auto makeSeries = [&](QCPAxis *valueAxis, const QColor &colour) {
        QCPGraph *graph = addGraph(xAxis, valueAxis);
        graph->setPen(QPen(colour, kSeriesPenWidth));
        graph->setLineStyle(QCPGraph::lsStepLeft);
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
        return graph;
    };
    m_series1 = makeSeries(yAxis, kRed);
    m_series2 = makeSeries(yAxis2, kLime);
    FollowTime();
}

bool TTrendChart::SetRanges(double A_TempOd, double A_TempDo, double A_WilgOd, double A_WilgDo)
{
    auto apply = [](QCPAxis *axis, double lower, double upper) {
        if (!(lower <= upper) || !QCPRange::validRange(lower, upper))
            return false;
        axis->setRange(lower, upper);
        return true;
    };
    const bool temp = apply(yAxis, A_TempOd, A_TempDo);
    const bool wilg = apply(yAxis2, A_WilgOd, A_WilgDo);
    replot(rpQueuedReplot);
    return temp && wilg;
}

void TTrendChart::AddReading(double A_Temperatura, double A_Wilgotnosc, int A_IleProbek,
                             const std::optional<TOdczyt> &A_Odczyt)
{
    const double time = A_Odczyt && A_Odczyt->Czas.isValid()
        ? static_cast<double>(A_Odczyt->Czas.toMSecsSinceEpoch()) / 1000.0
        : nowKey();
    AddReadingAt(time, A_Temperatura, A_Wilgotnosc, A_IleProbek, A_Odczyt);
}

void TTrendChart::AddReadingAt(double A_Time, double A_Temperatura, double A_Wilgotnosc, int A_IleProbek,
                               const std::optional<TOdczyt> &A_Odczyt)
{
    // Dropping the first point only marks it free in the series' storage and
    // an appended point lands at the end, so a reading costs the same at any
    // sample count.
    if (m_series1->dataCount() > A_IleProbek) {
        m_series1->data()->remove(m_series1->data()->constBegin()->key);
        if (!m_series2->data()->isEmpty())
            m_series2->data()->remove(m_series2->data()->constBegin()->key);
        if (!m_probki.empty())
            m_probki.pop_front();
    }
    AddPoint(A_Time, A_Temperatura, A_Wilgotnosc, A_Odczyt);
    FollowTime();
    // Queued: readings and repaints arriving together cost one redraw.
    replot(rpQueuedReplot);
}

void TTrendChart::AddPoint(double A_Time, double A_Temperatura, double A_Wilgotnosc,
                           const std::optional<TOdczyt> &A_Odczyt)
{
    // Labels count their steps from the first reading, not from whole
    // half-minutes: a chart a few seconds long still shows a time.
    if (m_series1->data()->isEmpty())
        m_ticker->setTickOrigin(A_Time);
    m_series1->addData(A_Time, A_Temperatura);
    m_series2->addData(A_Time, A_Wilgotnosc);
    m_probki.push_back(A_Odczyt);
}

void TTrendChart::SetHistory(const std::vector<TOdczyt> &A_Historia, int A_IleProbek)
{
    struct Punkt
    {
        double time;
        double temperatura;
        double wilgotnosc;
        std::optional<TOdczyt> probka;
    };
    // A NaN value is a break in a line: the step before it ends at its time.
    constexpr double kBreak = std::numeric_limits<double>::quiet_NaN();
    std::vector<Punkt> punkty;
    punkty.reserve(A_Historia.size() + 1);
    std::vector<const TOdczyt *> wCzasie;
    wCzasie.reserve(A_Historia.size());
    for (const TOdczyt &p : A_Historia)
        if (p.Czas.isValid())
            wCzasie.push_back(&p);
    // A clock set back wrote later readings with earlier times.
    std::stable_sort(wCzasie.begin(), wCzasie.end(),
                     [](const TOdczyt *a, const TOdczyt *b) { return a->Czas < b->Czas; });
    for (std::size_t i = 0; i < wCzasie.size(); ++i) {
        const TOdczyt &p = *wCzasie[i];
        const double time = static_cast<double>(p.Czas.toMSecsSinceEpoch()) / 1000.0;
        if (p.Udany())
            punkty.push_back({time, *p.Temperatura, p.Wilgotnosc.value_or(kBreak), p});
        else
            punkty.push_back({time, kBreak, kBreak, p});
        const bool ostatni = i + 1 == wCzasie.size();
        const double nastepny = ostatni ? 0.0 : static_cast<double>(wCzasie[i + 1]->Czas.toMSecsSinceEpoch()) / 1000.0;
        if (p.Udany() && (ostatni || nastepny - time > kPrzerwaS))
            punkty.push_back({time + kOkresS, kBreak, kBreak, std::nullopt});
    }
    const std::size_t miejsce = A_IleProbek < 0 ? 0 : std::size_t(A_IleProbek) + 1;
    const std::size_t od = punkty.size() > miejsce ? punkty.size() - miejsce : 0;

    m_series1->data()->clear();
    m_series2->data()->clear();
    m_probki.clear();
    for (std::size_t i = od; i < punkty.size(); ++i)
        AddPoint(punkty[i].time, punkty[i].temperatura, punkty[i].wilgotnosc, punkty[i].probka);
    FollowTime();
    replot(rpQueuedReplot);
}

std::vector<TOdczyt> TTrendChart::Readings() const
{
    std::vector<TOdczyt> readings;
    for (const std::optional<TOdczyt> &p : m_probki)
        if (p)
            readings.push_back(*p);
    return readings;
}

void TTrendChart::FollowTime()
{
    if (m_series1->data()->isEmpty()) {
        const double now = nowKey();
        xAxis->setRange(now - kTimeLabelStepS, now);
        return;
    }
    const double first = m_series1->data()->constBegin()->key;
    const double last = (m_series1->data()->constEnd() - 1)->key;
    xAxis->setRange(first, std::max(last, first + kMinTimeSpanS));
}

