// The monitor's trend chart: temperature and humidity as two step lines
// over wall-clock time, each against a fixed range.
#pragma once

#include "dn_odczyt.h"

#include <qcustomplot.h>

#include <deque>
#include <optional>
#include <vector>


// Two step lines over wall-clock time: temperature on the left axis,
// humidity on the right one, each against a fixed range. Usable on its own,
// so the cost of adding a point can be measured without the window.
class TTrendChart : public QCustomPlot
{
    Q_OBJECT

public:
    // Values the axes show until the parameters set them.
    static constexpr double kDesignTempOd = -10;
    static constexpr double kDesignTempDo = 50;
    static constexpr double kDesignWilgOd = 0;
    static constexpr double kDesignWilgDo = 100;

    explicit TTrendChart(QWidget *parent = nullptr);

    // Fixes both vertical ranges. A range the chart cannot take (inverted,
    // or with equal ends) leaves that axis as it was; false then.
    bool SetRanges(double A_TempOd, double A_TempDo, double A_WilgOd, double A_WilgDo);

    // Two recorded readings further apart than this had the program not
    // running (or not polling) between them.
    static constexpr double kPrzerwaS = 5.0;
    // How long a recorded reading holds its value before a break: the poll
    // period.
    static constexpr double kOkresS = 1.0;

    // One reading at the current time, or at A_Odczyt's time when it comes
    // with the reading it shows (kept for the export). Once a series holds
    // more than A_IleProbek points, the oldest point of each series goes
    // first: one out per one in, so a series settles at A_IleProbek + 1
    // points.
    void AddReading(double A_Temperatura, double A_Wilgotnosc, int A_IleProbek,
                    const std::optional<TOdczyt> &A_Odczyt = std::nullopt);
    // The same at a given time (seconds since the epoch, ascending).
    void AddReadingAt(double A_Time, double A_Temperatura, double A_Wilgotnosc, int A_IleProbek,
                      const std::optional<TOdczyt> &A_Odczyt = std::nullopt);
    // Replaces both series with recorded readings, oldest first: at most
    // A_IleProbek + 1 points, the newest ones. A failed reading, a pause
    // longer than kPrzerwaS and the end of the history (the program was
    // not running until now) break the lines instead of holding the last
    // value across the gap.
    void SetHistory(const std::vector<TOdczyt> &A_Historia, int A_IleProbek);
    // The readings behind the points on the chart, oldest first (the
    // breaks and the zero of a monitor switched off are no readings).
    std::vector<TOdczyt> Readings() const;

    QCPGraph *Series1() const { return m_series1; }
    QCPGraph *Series2() const { return m_series2; }

private:
    void FollowTime();
    void AddPoint(double A_Time, double A_Temperatura, double A_Wilgotnosc, const std::optional<TOdczyt> &A_Odczyt);

    QSharedPointer<QCPAxisTickerDateTime> m_ticker;
    QCPGraph *m_series1;
    QCPGraph *m_series2;
    // One entry per point of the series, in the same order.
    std::deque<std::optional<TOdczyt>> m_probki;
};

