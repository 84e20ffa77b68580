// The report of a recorded period as a PDF to print and sign: A4, the
// figures, gaps, limits and alarm events as tables, a chart of the period
// from the min/max envelope, page numbers, the program's version, the time
// it was made and a signature line. QPdfWriter and QPainter only: it needs a
// QGuiApplication (fonts) but no widgets.
#pragma once

#include "dn_raport.h"

#include <QtCore/QDateTime>
#include <QtCore/QIODevice>
#include <QtCore/QString>

// The font the report is set in (fonts-liberation; metric-compatible with
// Arial, so the layout holds where only that is installed).
inline constexpr char kCzcionkaRaportu[] = "Liberation Sans";

// Writes the report of A_Raport (which has at least one good reading) to an
// open device. A_Utworzony is the time printed as "made".
bool PiszRaportPdf(const TRaport &A_Raport, QIODevice *A_Wyjscie, const QDateTime &A_Utworzony, QString &A_Blad);

// The report of a folder's period in one call, as the monitor's menu wants
// it: the figures, then the PDF through QSaveFile, so a failure leaves no
// file and never a part of one. False with the reason in words (the folder,
// the period, no good reading in it, the file).
bool ZapiszRaportPdf(const TOpcjeRaportu &A_Opcje, const QString &A_Plik, QString &A_Blad);
