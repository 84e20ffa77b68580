#include "raport_okna.h"

#include <QtCore/QDir>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace {

// A week and a month of days, today included.
constexpr int kDniTygodnia = 7;
constexpr int kDniMiesiaca = 31;
const QString kFormatDnia = QStringLiteral("yyyy-MM-dd");

} // namespace

std::pair<QDate, QDate> DniOkresu(TOkresRaportu A_Okres, const QDate &A_Dzis, const QDate &A_Od, const QDate &A_Do)
{
    switch (A_Okres) {
    case TOkresRaportu::Doba: return {A_Dzis.addDays(-1), A_Dzis};
    case TOkresRaportu::Tydzien: return {A_Dzis.addDays(1 - kDniTygodnia), A_Dzis};
    case TOkresRaportu::Miesiac: return {A_Dzis.addDays(1 - kDniMiesiaca), A_Dzis};
    case TOkresRaportu::Wlasny: return {A_Od, A_Do};
    }
    return {A_Dzis, A_Dzis};
}

TForm_Raport::TForm_Raport(const QString &A_Folder, const QDate &A_Dzis, QWidget *A_Rodzic)
    : QDialog(A_Rodzic)
    , m_dzis(A_Dzis)
{
    setObjectName(QStringLiteral("Form_Raport"));
    setWindowTitle(QStringLiteral("Report"));
    auto *form = new QFormLayout(this);

    co_Okres = new QComboBox(this);
    co_Okres->setObjectName(QStringLiteral("co_Okres"));
    co_Okres->addItems({QStringLiteral("Last 24 hours"), QStringLiteral("Last 7 days"), QStringLiteral("Last month"),
                        QStringLiteral("From \u2013 to")});
    co_Okres->setCurrentIndex(int(TOkresRaportu::Tydzien));
    form->addRow(QStringLiteral("Period:"), co_Okres);

    ed_Od = new QDateEdit(A_Dzis.addDays(1 - kDniTygodnia), this);
    ed_Od->setObjectName(QStringLiteral("ed_Od"));
    ed_Do = new QDateEdit(A_Dzis, this);
    ed_Do->setObjectName(QStringLiteral("ed_Do"));
    for (QDateEdit *e : {ed_Od, ed_Do}) {
        e->setDisplayFormat(kFormatDnia);
        e->setCalendarPopup(true);
    }
    form->addRow(QStringLiteral("From:"), ed_Od);
    form->addRow(QStringLiteral("To:"), ed_Do);

    ed_Plik = new QLineEdit(QDir(A_Folder).filePath(QStringLiteral("report-%1.pdf").arg(A_Dzis.toString(kFormatDnia))),
                            this);
    ed_Plik->setObjectName(QStringLiteral("ed_Plik"));
    auto *wybierz = new QPushButton(QStringLiteral("Browse\u2026"), this);
    auto *wiersz = new QHBoxLayout;
    wiersz->addWidget(ed_Plik, 1);
    wiersz->addWidget(wybierz);
    form->addRow(QStringLiteral("PDF file:"), wiersz);

    auto *przyciski = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(przyciski);

    // The dates are the user's only for a period of their own; otherwise
    // they show the days the chosen period covers.
    const auto pokazDni = [this] {
        const bool wlasny = Okres() == TOkresRaportu::Wlasny;
        ed_Od->setEnabled(wlasny);
        ed_Do->setEnabled(wlasny);
        if (!wlasny) {
            const auto [od, do_] = DniOkresu(Okres(), m_dzis);
            ed_Od->setDate(od);
            ed_Do->setDate(do_);
        }
    };
    connect(co_Okres, &QComboBox::currentIndexChanged, this, pokazDni);
    pokazDni();
    connect(wybierz, &QPushButton::clicked, this, [this] {
        const QString plik = QFileDialog::getSaveFileName(this, QStringLiteral("Report"), ed_Plik->text(),
                                                          QStringLiteral("PDF files (*.pdf)"));
        if (!plik.isEmpty())
            ed_Plik->setText(plik);
    });
    connect(przyciski, &QDialogButtonBox::accepted, this, &TForm_Raport::accept);
    connect(przyciski, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

TOkresRaportu TForm_Raport::Okres() const
{
    return static_cast<TOkresRaportu>(co_Okres->currentIndex());
}

std::pair<QDate, QDate> TForm_Raport::Dni() const
{
    return DniOkresu(Okres(), m_dzis, ed_Od->date(), ed_Do->date());
}

QString TForm_Raport::Plik() const
{
    return ed_Plik->text().trimmed();
}

void TForm_Raport::accept()
{
    const auto [od, do_] = Dni();
    if (od > do_) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("The period ends before it starts."));
        return;
    }
    if (Plik().isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("Give the PDF file to write."));
        return;
    }
    QDialog::accept();
}
