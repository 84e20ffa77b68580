// The monitor's window against a simulator: a working directory holding the
// window's files (fen_mon.ini mapping COM1 to the simulator's pty, the other
// COM numbers to nothing), the window opened there, and waits for what it
// records. Shared by the recording and alarm tests of the window.
#pragma once

#include "fenwire_sim.h"
#include "main.h"
#include "dn_zapis.h"
#include "simdevice.h"
#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <functional>
#include <memory>

// A tick and an exchange, or a failed one.
constexpr int kBenchReadingMs = 6000;

inline QByteArray portsSection(const QString &com1)
{
    QByteArray ini = "[ports]\nCOM1=" + com1.toUtf8() + "\n";
    for (int com = 2; com <= kComPortCount; ++com)
        ini += "COM" + QByteArray::number(com) + "=/nonexistent/fenwire-tty" + QByteArray::number(com) + "\n";
    return ini;
}

inline QList<QByteArray> linesOf(const QByteArray &bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

class MonitorBench
{
public:
    // extraIni follows the [ports] section in fen_mon.ini.
    explicit MonitorBench(const QByteArray &extraIni, const fwsim::Config &config = fixedReadings(215, 453))
        : m_oldCwd(QDir::currentPath())
        , sim(config)
    {
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));
        QVERIFY(QDir::setCurrent(m_dir.path()));
        ini = portsSection(sim.devicePath()) + extraIni;
        QVERIFY(writeAll(QStringLiteral("fen_mon.ini"), ini));
        ready = true;
    }
    // What the window queued reaches the disk before it goes.
    ~MonitorBench()
    {
        if (window && window->Zapis())
            window->Zapis()->CzekajNaZapis(TZapisOdczytow::kZamknijMs);
        if (window && window->LogAlarmow())
            window->LogAlarmow()->CzekajNaZapis(TZapisOdczytow::kZamknijMs);
        window.reset();
        QDir::setCurrent(m_oldCwd);
    }

    TForm_Main &open(std::function<QDateTime()> clock = {})
    {
        window = std::make_unique<TForm_Main>();
        if (clock)
            window->UstawZegar(std::move(clock));
        window->show();
        return *window;
    }

    bool waitForRecorded(int64_t count, int timeoutMs = kBenchReadingMs * 3)
    {
        return QTest::qWaitFor([&] { return window->Zapis() && window->Zapis()->Stan().Zapisane >= count; },
                               timeoutMs);
    }
    bool waitForReadings(int count)
    {
        return QTest::qWaitFor([&] { return window->Chart1->Series1()->dataCount() >= count; },
                               kBenchReadingMs * count);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString dayFile(const QDate &day) const { return path(QStringLiteral("rec/") + NazwaPlikuDnia(day)); }

private:
    QTemporaryDir m_dir;
    QString m_oldCwd;

public:
    fwsim::Simulator sim;
    std::unique_ptr<TForm_Main> window;
    QByteArray ini;
    bool ready = false;
};
