// The main window: polls the transmitter once a second, shows temperature
// and humidity on seven-segment digits and draws both on a trend chart.
#pragma once

#include "CharLed.h"
#include "alarmy_okna.h"
#include "TrendChart.h"
#include "dane.h"
#include "dn_comport.h"
#include "dn_thr_trans_rh.h"
#include "dn_tools.h"
#include "dn_zapis.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QStatusBar;
class QTimer;
class QToolButton;

// The current readings: inputs set before each measurement, results written
// back by the measurement thread, read by the display after its completion.
extern TRH_Parametry_Biezace Odczyty_Biezace;

// ---------------------------------------------------------------------------
// Small controls of the window

// A two-state switch drawn with one picture per state. A left mouse press or
// the space key flips it; every change of state, and only a change, raises
// switchedOn or switchedOff.
class TPictureSwitch : public QWidget
{
    Q_OBJECT

public:
    explicit TPictureSwitch(QWidget *parent = nullptr);

    bool On() const { return m_on; }
    void SetOn(bool A_On);
    void SetPictures(const QPixmap &A_On, const QPixmap &A_Off);

signals:
    void switchedOn();
    void switchedOff();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_on = true;
    QPixmap m_pictureOn;
    QPixmap m_pictureOff;
};

// A receive light: lit while bytes arrive on the watched port. It compares
// the port's received count between its ticks and stays lit a few ticks
// after the last byte, so a short reply still shows.
class TStatusLight : public QWidget
{
    Q_OBJECT

public:
    explicit TStatusLight(QWidget *parent = nullptr);

    void SetPort(const TApdComPort *A_Port);
    // While off, the light shows what already arrived and then goes dark.
    void SetMonitoring(bool A_On);
    bool Monitoring() const { return m_monitoring; }
    bool Lit() const { return m_lit; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void Tick();
    void SetLit(bool A_Lit);

    const TApdComPort *m_port = nullptr;
    QTimer *m_timer;
    uint64_t m_lastCount = 0;
    int m_offTicks = 0;
    bool m_monitoring = false;
    bool m_lit = false;
};

// A box showing one picture of a picture list over its parent's background.
class TPaintBox : public QWidget
{
    Q_OBJECT

public:
    explicit TPaintBox(QWidget *parent = nullptr);

    void Draw(const QPixmap &A_Picture);
    const QPixmap &Picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
};

// ---------------------------------------------------------------------------
// The main window

class TForm_Main : public QWidget
{
    Q_OBJECT

public:
    // Pictures of ImageList1, by the door state they show.
    enum TObrazek { kObrazPusty = 0, kObrazZamkSzary, kObrazOtwSzary, kObrazZamkniete, kObrazOtwarte };
    static constexpr int kObrazkow = 5;

    // Reads the parameters and the port map from the working directory.
    // A_Pliki: where the parameters and the INI file (placement, COM map) are.
    explicit TForm_Main(const TPlikiProgramu &A_Pliki = {}, QWidget *parent = nullptr);
    ~TForm_Main() override;

    void Ustaw_Komunikacje();
    void UpdateStatusBar();
    void UstawParzystosc();

    void Timer1Timer();
    void StartMonitor();
    void StopMonitor();
    void RxS_transOn();
    void RxS_transOff();
    void ThreadDone(TTHR_Trans_RH *Sender);
    void After_Read_measure(const TTransDoneEvent &Message);

    void SB_SerwisClick();
    void SB_UstawClick();
    void sb_koniecClick();

    void Led_Znak(TCharLed *A_Led, uint8_t B);
    void Wyswietl_Ledy();
    void UstawKolory_LED(bool A_TempAktywna, bool A_WilgAktywna);
    void Border_On_Off();

    // Ends the program as closing the window does (placement written,
    // transactions waited for, ports released), whatever window is open
    // above it: for a request from outside, a signal.
    void ZakonczNaZadanie();
    bool Konczy() const { return m_konczyc; }

    // --- Recording, history and export -------------------------------------
    // Recording on or off, kept in [recording] of the INI file. Turning it
    // on starts with the next reading; the history is read at start only.
    void UstawZapis(bool A_Wlacz);
    bool ZapisWlaczony() const { return m_zapis != nullptr; }
    TZapisOdczytow *Zapis() const { return m_zapis.get(); }
    QString FolderZapisu() const;
    // The chart as shown, at the screen's resolution into A_Plik and at
    // twice that beside it ("chart.png" and "chart@2x.png").
    bool ZapiszWykresPng(const QString &A_Plik, QString *A_Blad = nullptr);
    // The readings on the chart, in the recording's columns.
    bool EksportujWykresCsv(const QString &A_Plik, QString *A_Blad = nullptr);
    // The reading shown, as text; empty while none is shown.
    QString TekstOdczytu() const;
    void KopiujOdczyt();
    void OtworzFolderZapisu();
    // The window's context menu (right mouse button on the digits or the
    // chart, or the Menu key); made anew each time.
    QMenu *MenuKontekstowe();
    // The report of the recorded days A_Od to A_Do, with the alarms' limits,
    // as a PDF: written whole or not at all; false with the reason.
    bool ZrobRaport(const QDate &A_Od, const QDate &A_Do, const QString &A_Plik, QString *A_Blad = nullptr);
    void OtworzRaport();
    // Where the time of a reading comes from; the local time unless a test
    // sets another clock.
    void UstawZegar(std::function<QDateTime()> A_Zegar) { m_zegar = std::move(A_Zegar); }

    // --- Derived values and alarms ------------------------------------------
    // The pressure and the lower digits' quantity, kept in [derived] of the
    // INI file; the alarms in [alarms].
    const TUstawieniaPochodnych &UstawieniaPochodnych() const { return m_pochodne; }
    void UstawDolneCyfry(TDolneCyfry A_Co);
    const TUstawieniaAlarmowOkna &UstawieniaAlarmow() const { return m_ustawieniaAlarmow; }
    // Takes new settings as the dialog gives them and keeps them in the file.
    void UstawAlarmy(const TUstawieniaAlarmowOkna &A_Alarmy, double A_CisnienieHpa);
    // The "Alarm limits" dialog.
    void OtworzUstawieniaAlarmow();
    // Every active alarm not yet acknowledged is, by the user logged in.
    void PotwierdzAlarmy();
    const TAlarmy &Alarmy() const { return m_alarmy; }
    // What was wrong in the file's [alarms] or [derived]; empty when nothing.
    QString BladUstawien() const { return m_bladUstawien; }
    // The alarm log's writer; none while no alarm is set.
    TZapisOdczytow *LogAlarmow() const { return m_logAlarmow.get(); }
    // Whether the sound repeats (an alarm not acknowledged, sound on), and
    // how many times it has sounded.
    bool DzwiekTrwa() const;
    int Dzwiekow() const { return m_dzwiekow; }

    // The port objects of the program, COM1 to COM8.
    TApdComPorts &Porty() { return m_ports; }
    // Whether the service button's flow (pauses and service window) runs.
    bool SerwisTrwa() const { return m_serwisTrwa; }

    // Transactions started and not yet ended; 0 or 1.
    int ThreadsRunning = 0;
    // Window position kept while the compact layout is shown.
    int old_left = 0;
    int old_top = 0;

    // --- Controls, by the names the program and the tests know them by ------
    QFrame *Panel1;
    QToolButton *SB_Serwis;
    QToolButton *SB_Ustaw;
    QToolButton *sb_koniec;
    TPictureSwitch *RxS_trans;
    QLineEdit *RtsSleepBefore;
    QLineEdit *RtsSleepAfter;
    QCheckBox *RtsSwitch;
    QCheckBox *Rs485Mode;
    QCheckBox *cb_AddBits;

    QFrame *Panel2;
    QLabel *w1;
    QLabel *w2;
    TStatusLight *ApdStatusLight2;
    QCheckBox *cb_drzwi;
    QLabel *lab_temp;
    TCharLed *ch_minus;
    TCharLed *led_t2;
    TCharLed *led_t1;
    TCharLed *Led_TK;
    TCharLed *led_t0;
    QLabel *lab_celc;
    TPaintBox *PaintBox1;
    QLabel *lab_wilg;
    TCharLed *led_w2;
    TCharLed *led_w1;
    TCharLed *led_wk;
    TCharLed *led_w0;
    // The lower row's sign: only a derived quantity can be below zero.
    TCharLed *ch_minus_w;
    QLabel *lab_proc;
    TTrendChart *Chart1;

    QStatusBar *StatusBar1;
    QLabel *StatusPanel0;
    QLabel *StatusPanel1;
    // Which alarm is active and since when; shown in the place of the line's
    // settings while one is. A click acknowledges.
    QLabel *StatusAlarm;

    QTimer *Timer1;
    std::array<QPixmap, kObrazkow> ImageList1;

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void DostosujJezyk();
    void CreateControls();
    void UlozPanel2(const QRect &A_Rect);
    void FormKeyUp(int Key);
    void FormStorage1RestorePlacement();
    void RestorePlacement();
    void SavePlacement();
    // Magnitude in tenths on three digits and the decimal point.
    void Pokaz_Wartosc(int A_Wartosc, TCharLed *A_Dziesiate, TCharLed *A_Jednostki,
                       TCharLed *A_Dziesiatki, TCharLed *A_Kropka);
    void Wygas_Ledy();
    // Why the last reading failed, in the free status panel and its tooltip;
    // nothing after a good one.
    void PokazPrzyczyne();
    TOdczyt OdczytBiezacy();
    // The lower row for a reading when it shows a derived quantity.
    void PokazDolne(const TOdczyt &A_Odczyt);
    void UstawEtykietyDolnych(const QString &A_JednostkaTemperatury);
    void WczytajUstawieniaAlarmow();
    void ObsluzAlarmy(const TWynikAlarmow &A_Wynik);
    void ZapiszZdarzenie(const TZdarzenieAlarmu &A_Zdarzenie);
    void PokazAlarmy();
    void TikAlarmow();
    void PokazStanZapisu();
    void UruchomZapis();
    void ZatrzymajZapis();
    bool TransakcjaNaLinii() const;
    void CzekajNaKoniecTransakcji();

    // Declared first: the ports outlive every member that uses them.
    const TPlikiProgramu m_pliki;
    TApdComPorts m_ports;
    TWindowHandle m_handle;
    QPointer<TTHR_Trans_RH> m_thread;
    QRect m_normalFrame;
    bool m_placementRestored = false;
    bool m_serwisTrwa = false;
    bool m_zamykanie = false;
    bool m_konczyc = false;

    TUstawieniaZapisu m_ustawieniaZapisu;
    std::unique_ptr<TZapisOdczytow> m_zapis;
    std::function<QDateTime()> m_zegar;
    // The reading on its way to the chart, while the display draws it.
    std::optional<TOdczyt> m_probkaDoWykresu;
    // The reading the digits show; none while they are blank or off.
    std::optional<TOdczyt> m_pokazany;

    TUstawieniaPochodnych m_pochodne;
    TUstawieniaAlarmowOkna m_ustawieniaAlarmow;
    TAlarmy m_alarmy;
    QString m_bladUstawien;
    std::unique_ptr<TZapisOdczytow> m_logAlarmow;
    // Blinking, the repeated sound and no-data while readings stop.
    QTimer *m_zegarAlarmow = nullptr;
    int m_tik = 0;
    bool m_mignij = false;
    int m_dzwiekow = 0;
    // The last reading's time, and how long ago it came by the monotonic clock.
    QDateTime m_czasOstatniego;
    QElapsedTimer m_odOstatniego;
    // The colours UstawKolory_LED was last asked for, for the blinking.
    bool m_tempAktywna = false;
    bool m_wilgAktywna = false;
};

// The main window of the program; set by the program entry.
extern TForm_Main *Form_Main;
