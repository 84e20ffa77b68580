// The settings window's network port: a serial device server entered for a
// COM number (host, port, kind, latency) is written as one line of [ports],
// like an adapter, and shown by its name afterwards.
#include "ustawienia.h"

#include "dane.h"
#include "modal_answer.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace {

QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Fills the network port window once it is up, then presses one of its
// buttons; what the window said when it stayed open is kept.
struct NetworkPortAnswer
{
    NetworkPortAnswer(const QString &h, int p, int k, int l)
        : host(h)
        , port(p)
        , kindIndex(k)
        , latency(l)
    {
    }

    QString host;
    int port = 0;
    int kindIndex = 0; // 0 RFC 2217, 1 raw TCP
    int latency = -1;  // -1: leave as offered
    QString error;     // the window's words after OK, when it stayed open
    bool seen = false;

    void arm(std::function<void()> after = {})
    {
        QTimer::singleShot(0, [this, after] { answer(after); });
    }

    void answer(const std::function<void()> &after)
    {
        auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dlg || dlg->objectName() != QLatin1String("TForm_PortSieci")) {
            QTimer::singleShot(10, [this, after] { answer(after); });
            return;
        }
        seen = true;
        dlg->findChild<QLineEdit *>(QStringLiteral("ed_host"))->setText(host);
        dlg->findChild<QSpinBox *>(QStringLiteral("se_port"))->setValue(port);
        dlg->findChild<QComboBox *>(QStringLiteral("co_kind"))->setCurrentIndex(kindIndex);
        if (latency >= 0)
            dlg->findChild<QSpinBox *>(QStringLiteral("se_latency"))->setValue(latency);
        auto *buttons = dlg->findChild<QDialogButtonBox *>();
        buttons->button(QDialogButtonBox::Ok)->click();
        if (dlg->isVisible()) {
            error = dlg->findChild<QLabel *>(QStringLiteral("L_blad"))->text();
            buttons->button(QDialogButtonBox::Cancel)->click();
        }
        if (after)
            after();
    }
};

} // namespace

class TstNetSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_oldDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir->path()));
        V_ParametryProgramu = TParametryProgramu();
        V_ParametryProgramu.trans.ComNum = 2;
        m_dlg = std::make_unique<TForm_Ustaw>();
        m_dlg->show();
        QApplication::setActiveWindow(m_dlg.get());
        QVERIFY(QTest::qWaitForWindowActive(m_dlg.get()));
    }
    void cleanup()
    {
        m_dlg.reset();
        QDir::setCurrent(m_oldDir);
        m_dir.reset();
    }

    // What is entered becomes one [ports] line on "Write"; every other line
    // of the file stays.
    void enteredServerWritesTheMap_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("latency");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("RFC 2217, default latency") << "gw1" << 4001 << 0 << -1 << QByteArray("COM2=rfc2217://gw1:4001");
        QTest::newRow("raw TCP with a latency") << "10.0.0.7" << 950 << 1 << 200
                                                << QByteArray("COM2=tcp://10.0.0.7:950?latency=200");
    }
    void enteredServerWritesTheMap()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(int, kind);
        QFETCH(int, latency);
        QFETCH(QByteArray, line);
        NetworkPortAnswer a{host, port, kind, latency};
        a.arm();
        m_dlg->Bit_PortSieci->click();
        QVERIFY(a.seen);
        QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
        const QString name = QString::fromLatin1(line.mid(5));
        QCOMPARE(m_dlg->co_adapter->currentText(), QStringLiteral("%1 (serial device server)").arg(name));
        QCOMPARE(m_dlg->co_port->itemData(m_dlg->co_port->findData(2), TForm_Ustaw::kDeviceRole).toString(),
                 QStringLiteral("%1 (serial device server)").arg(name));
        TModalAnswer boxes;
        m_dlg->Bit_Ustaw->click();
        QCOMPARE(boxes.count(), 0);
        QVERIFY2(readFile(QStringLiteral("fen_mon.ini")).contains("[ports]"), readFile(QStringLiteral("fen_mon.ini")));
        QVERIFY2(readFile(QStringLiteral("fen_mon.ini")).contains(line), readFile(QStringLiteral("fen_mon.ini")));
        QCOMPARE(ComDeviceName(2, QStringLiteral("fen_mon.ini")), name);
    }

    // A host the name rules refuse keeps the window open with the words,
    // and nothing is chosen.
    void badHostStaysInTheWindow()
    {
        NetworkPortAnswer a{QStringLiteral("gw 1"), 4001, 0, -1};
        a.arm();
        m_dlg->Bit_PortSieci->click();
        QVERIFY(a.seen);
        QVERIFY2(a.error.contains(QStringLiteral("bad host name 'gw 1'")), qPrintable(a.error));
        TModalAnswer boxes;
        m_dlg->Bit_Ustaw->click();
        QVERIFY(!readFile(QStringLiteral("fen_mon.ini")).contains("COM2="));
    }

    // A server mapped already is offered for editing with its own values.
    void mappedServerIsShownAndEdited()
    {
        m_dlg.reset();
        QFile ini(QStringLiteral("fen_mon.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[ports]\nCOM2=tcp://gw1:4001?latency=300\n");
        ini.close();
        m_dlg = std::make_unique<TForm_Ustaw>();
        m_dlg->show();
        QCOMPARE(m_dlg->co_adapter->currentText(), QStringLiteral("tcp://gw1:4001?latency=300 (serial device server)"));
        int offeredLatency = 0;
        QString offeredHost;
        QTimer::singleShot(0, [&] {
            auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(dlg);
            offeredHost = dlg->findChild<QLineEdit *>(QStringLiteral("ed_host"))->text();
            offeredLatency = dlg->findChild<QSpinBox *>(QStringLiteral("se_latency"))->value();
            dlg->findChild<QComboBox *>(QStringLiteral("co_kind"))->setCurrentIndex(0);
            dlg->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        });
        m_dlg->Bit_PortSieci->click();
        QCOMPARE(offeredHost, QStringLiteral("gw1"));
        QCOMPARE(offeredLatency, 300);
        m_dlg->Bit_Ustaw->click();
        QVERIFY2(readFile(QStringLiteral("fen_mon.ini")).contains("COM2=rfc2217://gw1:4001?latency=300"),
                 readFile(QStringLiteral("fen_mon.ini")));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
    std::unique_ptr<TForm_Ustaw> m_dlg;
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TstNetSettings test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_net_settings.moc"
