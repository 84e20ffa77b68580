#include "menu_wykresu.h"

#include "dn_zapis.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtGui/QActionGroup>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <utility>

namespace {

// The PNG at the screen's resolution, and the sharper one beside it.
constexpr double kSkalaPodwojna = 2.0;
const QString kPrzyrostekPodwojny = QStringLiteral("@2x");

} // namespace

QString PlikPodwojny(const QString &A_Plik)
{
    const QFileInfo info(A_Plik);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString base = info.suffix().isEmpty() ? A_Plik : A_Plik.chopped(suffix.size());
    return base + kPrzyrostekPodwojny + suffix;
}

bool ZapiszWykresPng(TTrendChart &A_Wykres, const QString &A_Plik, QString *A_Blad)
{
    // The chart as shown now, its size and all: drawn again into each image.
    const QString podwojny = PlikPodwojny(A_Plik);
    for (const auto &[plik, skala] : {std::pair{A_Plik, 1.0}, std::pair{podwojny, kSkalaPodwojna}}) {
        if (!A_Wykres.savePng(plik, 0, 0, skala)) {
            if (A_Blad)
                *A_Blad = QStringLiteral("%1 could not be written.").arg(plik);
            return false;
        }
    }
    return true;
}

bool EksportujWykresCsv(const TTrendChart &A_Wykres, const QString &A_Plik, QString *A_Blad)
{
    QByteArray bytes = kNaglowekZapisu;
    for (const TOdczyt &p : A_Wykres.Readings())
        bytes += LiniaZapisu(p);
    QSaveFile file(A_Plik);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        if (A_Blad)
            *A_Blad = QStringLiteral("%1: %2").arg(A_Plik, file.errorString());
        return false;
    }
    return true;
}

QString TekstOdczytu(const std::optional<TOdczyt> &A_Odczyt)
{
    if (!A_Odczyt || !A_Odczyt->Temperatura)
        return QString();
    const TOdczyt &p = *A_Odczyt;
    QString text = QStringLiteral("%1 %2").arg(QString::number(*p.Temperatura, 'f', 1), p.Jednostka());
    if (p.Wilgotnosc)
        text += QStringLiteral(", %1 %").arg(QString::number(*p.Wilgotnosc, 'f', 1));
    return text + QStringLiteral(" (%1)").arg(p.Czas.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

QMenu *MenuWykresu(QWidget *A_Okno, const TMenuWykresu &A_Menu)
{
    auto *menu = new QMenu(A_Okno);
    menu->setObjectName(QStringLiteral("MenuKontekstowe"));
    menu->setAttribute(Qt::WA_DeleteOnClose);

    QAction *zapis = menu->addAction(QStringLiteral("Record readings"));
    zapis->setObjectName(QStringLiteral("actRecord"));
    zapis->setCheckable(true);
    zapis->setChecked(A_Menu.Zapis);
    QObject::connect(zapis, &QAction::toggled, menu, A_Menu.UstawZapis);
    menu->addSeparator();

    // A file chosen in the save dialog (offered in the recordings folder),
    // written by A_Zapisz; a failure says why.
    const auto zapiszJako = [A_Okno, folder = A_Menu.Folder](const QString &A_Tytul, const QString &A_Rozszerzenie,
                                                             const QString &A_Filtr,
                                                             const std::function<bool(const QString &, QString *)> &A_Zapisz) {
        const QString name = QStringLiteral("chart-%1.%2")
                                 .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss")),
                                      A_Rozszerzenie);
        const QString plik = QFileDialog::getSaveFileName(A_Okno, A_Tytul, QDir(folder).filePath(name), A_Filtr);
        QString blad;
        if (!plik.isEmpty() && !A_Zapisz(plik, &blad))
            QMessageBox::warning(A_Okno, A_Okno->windowTitle(), blad);
    };

    QAction *png = menu->addAction(QStringLiteral("Save chart as PNG\u2026"));
    png->setObjectName(QStringLiteral("actSavePng"));
    QObject::connect(png, &QAction::triggered, menu, [zapiszJako, zapisz = A_Menu.ZapiszPng] {
        zapiszJako(QStringLiteral("Save chart as PNG"), QStringLiteral("png"), QStringLiteral("PNG images (*.png)"),
                   zapisz);
    });

    QAction *csv = menu->addAction(QStringLiteral("Export chart data as CSV\u2026"));
    csv->setObjectName(QStringLiteral("actExportCsv"));
    QObject::connect(csv, &QAction::triggered, menu, [zapiszJako, eksportuj = A_Menu.EksportujCsv] {
        zapiszJako(QStringLiteral("Export chart data as CSV"), QStringLiteral("csv"), QStringLiteral("CSV files (*.csv)"),
                   eksportuj);
    });

    QAction *kopiuj = menu->addAction(QStringLiteral("Copy reading"));
    kopiuj->setObjectName(QStringLiteral("actCopyReading"));
    kopiuj->setEnabled(A_Menu.JestOdczyt);
    QObject::connect(kopiuj, &QAction::triggered, menu, A_Menu.Kopiuj);

    QAction *folder = menu->addAction(QStringLiteral("Open recordings folder"));
    folder->setObjectName(QStringLiteral("actOpenFolder"));
    QObject::connect(folder, &QAction::triggered, menu, A_Menu.OtworzFolder);

    if (A_Menu.UstawDolne) {
        menu->addSeparator();
        QMenu *dolne = menu->addMenu(QStringLiteral("Lower digits"));
        dolne->setObjectName(QStringLiteral("menuLowerDigits"));
        auto *grupa = new QActionGroup(dolne);
        for (int i = 0; i < kDolneCyfryLiczba; ++i) {
            const TDolneCyfry co = static_cast<TDolneCyfry>(i);
            QAction *a = dolne->addAction(QString::fromUtf8(OpisDolnych(co).Nazwa));
            a->setObjectName(QStringLiteral("actLower_") + QLatin1String(OpisDolnych(co).Klucz));
            a->setCheckable(true);
            a->setChecked(co == A_Menu.Dolne);
            grupa->addAction(a);
            QObject::connect(a, &QAction::triggered, menu, [co, ustaw = A_Menu.UstawDolne] { ustaw(co); });
        }
    }
    if (A_Menu.Raport) {
        QAction *raport = menu->addAction(QStringLiteral("Report\u2026"));
        raport->setObjectName(QStringLiteral("actReport"));
        QObject::connect(raport, &QAction::triggered, menu, A_Menu.Raport);
    }
    if (A_Menu.UstawieniaAlarmow) {
        QAction *limity = menu->addAction(QStringLiteral("Alarm limits\u2026"));
        limity->setObjectName(QStringLiteral("actAlarmLimits"));
        QObject::connect(limity, &QAction::triggered, menu, A_Menu.UstawieniaAlarmow);
    }
    if (A_Menu.Potwierdz) {
        QAction *potwierdz = menu->addAction(QStringLiteral("Acknowledge alarms"));
        potwierdz->setObjectName(QStringLiteral("actAcknowledge"));
        potwierdz->setEnabled(A_Menu.DoPotwierdzenia);
        QObject::connect(potwierdz, &QAction::triggered, menu, A_Menu.Potwierdz);
    }
    return menu;
}
