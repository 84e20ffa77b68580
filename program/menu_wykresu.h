// The main window's context menu and what it does with the chart: record
// readings on or off, save the chart as PNG, export its readings as CSV,
// copy the reading shown, open the recordings folder; what the lower digits
// show, the alarm limits and the acknowledgement of alarms. The window gives the
// menu its state and its actions; the export works on the chart alone.
#pragma once

#include "TrendChart.h"
#include "alarmy_okna.h"
#include "dn_odczyt.h"

#include <QtCore/QString>
#include <functional>
#include <optional>

class QMenu;
class QWidget;

// "chart.png" -> "chart@2x.png": the sharper image beside the one saved.
QString PlikPodwojny(const QString &A_Plik);
// The chart as shown, at the screen's resolution into A_Plik and at twice
// that beside it; false with the words in *A_Blad when a file cannot be written.
bool ZapiszWykresPng(TTrendChart &A_Wykres, const QString &A_Plik, QString *A_Blad = nullptr);
// The readings on the chart in the recording's columns, written whole or not at all.
bool EksportujWykresCsv(const TTrendChart &A_Wykres, const QString &A_Plik, QString *A_Blad = nullptr);
// "-20.5 °C, 45.3 % (2026-12-10 09:30:15)"; empty without a reading.
QString TekstOdczytu(const std::optional<TOdczyt> &A_Odczyt);

struct TMenuWykresu
{
    // State when the menu opens.
    bool Zapis = false;      // readings are being recorded
    bool JestOdczyt = false; // a reading is shown, so there is one to copy
    QString Folder;          // where the save dialogs start
    // Actions.
    std::function<void(bool)> UstawZapis;
    std::function<bool(const QString &, QString *)> ZapiszPng;
    std::function<bool(const QString &, QString *)> EksportujCsv;
    std::function<void()> Kopiuj;
    std::function<void()> OtworzFolder;
    // What the lower digits show, and the alarms; a menu without these
    // actions leaves their entries out.
    TDolneCyfry Dolne = TDolneCyfry::Wilgotnosc;
    std::function<void(TDolneCyfry)> UstawDolne;
    std::function<void()> UstawieniaAlarmow;
    bool DoPotwierdzenia = false; // an active alarm is not acknowledged yet
    std::function<void()> Potwierdz;
    // A report of a recorded period as a PDF.
    std::function<void()> Raport;
};

// Made anew each time it opens; deletes itself once closed.
QMenu *MenuWykresu(QWidget *A_Okno, const TMenuWykresu &A_Menu);
