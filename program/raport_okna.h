// The main window's "Report…": the period to report and the PDF to write,
// as a small dialog; the report itself is made by lib/dn_raport_pdf.
#pragma once

#include <QtCore/QDate>
#include <QtWidgets/QDialog>
#include <utility>

class QComboBox;
class QDateEdit;
class QLineEdit;

// The periods the dialog offers, each as whole local days ending today.
enum class TOkresRaportu { Doba, Tydzien, Miesiac, Wlasny };

// The first and last day of a period: the last 24 h is yesterday and today
// (the report counts whole days), the last 7 days end today, the last month
// is the 31 days ending today; a period of one's own is A_Od to A_Do.
std::pair<QDate, QDate> DniOkresu(TOkresRaportu A_Okres, const QDate &A_Dzis, const QDate &A_Od = {},
                                   const QDate &A_Do = {});

class TForm_Raport : public QDialog
{
public:
    // A_Folder: where the file dialog starts and the default name goes.
    TForm_Raport(const QString &A_Folder, const QDate &A_Dzis, QWidget *A_Rodzic = nullptr);

    TOkresRaportu Okres() const;
    std::pair<QDate, QDate> Dni() const;
    QString Plik() const;

    QComboBox *co_Okres;
    QDateEdit *ed_Od;
    QDateEdit *ed_Do;
    QLineEdit *ed_Plik;

private:
    void accept() override;

    const QDate m_dzis;
};
