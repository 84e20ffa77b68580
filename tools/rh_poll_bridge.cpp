#include "rh_poll_bridge.h"

#include "bridge_archive.h"
#include "bridge_mqtt.h"
#include "dn_comport.h"
#include "dn_odczyt.h"
#include "dn_sygnaly.h"
#include "dn_thr_trans_rh.h"
#include "dn_tools.h"
#include "dn_transakcja.h"
#include "dn_transmisja.h"
#include "dn_urzadzenia.h"
#include "poll_common.h"
#include "poll_options.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QSettings>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cmath>
#include <map>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kExitNoGoodReading = kExitFailed;

// A device that did not answer its identification is asked again this
// seldom: the identification only labels readings, polls come first.
constexpr int64_t kIdentifyRetryMs = 10 * 60 * 1000;
// The line statistics go to the broker this often.
constexpr int kStatusPeriodMs = 60 * 1000;
// On the way out the queue gets this long to reach the broker.
constexpr int kMqttStopMs = 5000;
// The archive's state is looked at this often: a failing disk is logged
// when it starts and when it ends, not with every reading.
constexpr int kArchiveCheckMs = 1000;
// The delivered mark is written at most this often (and at the end): a
// crash sends again what was acknowledged since, never loses it.
constexpr int64_t kMarkSaveMs = 5000;
// Readings read back from the archive go to the queue in turns this far
// apart, at most this many per device and turn, so the polling and the
// network thread keep their time while a long outage is caught up.
constexpr int kReplayMs = 200;
constexpr int kReplayChunk = 1000;
// At the end the archive is asked this often whether its disk fails.
constexpr int kArchiveEndSliceMs = 100;

void logLine(const QString &text)
{
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    std::fprintf(stderr, "%s rh_poll: %s\n", qPrintable(now), qPrintable(text));
    std::fflush(stderr);
}

QString duration(int64_t ms)
{
    const int64_t s = ms / 1000;
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
}

// --- One device of the line ------------------------------------------------------------

struct Device
{
    DeviceOptions options;
    TUrzadzenieLinii bridge;
    TRH_Parametry_Biezace record;
    TAlarmy alarms;
    bool identified = false;
    bool announced = false;       // the broker was told of it
    int64_t nextIdentifyMs = 0;   // a failed identification waits this long
    bool answering = true;        // until the first failure says otherwise
    int64_t silentSinceMs = 0;
    std::optional<bool> online;   // what the broker was last told
    // The archive's side (--record).
    std::shared_ptr<TDeviceArchive> archive;
    // With MQTT: whether readings go to the queue as they are taken, or
    // wait in the archive until those before them are sent from there.
    bool live = true;
    int64_t handedMs = 0;              // the newest reading given to the queue (or delivered before)
    std::optional<int64_t> newestMs;   // the newest reading taken (or archived before the start)
    std::optional<int64_t> savedMark;  // the delivered mark as written
    std::optional<int64_t> unsavedMark; // one that could not be written yet
    // Readings read back are judged by the device's alarms as live ones
    // are, with a state of their own: they lie in the past.
    TAlarmy replayAlarms;
    QString label() const
    {
        return options.name.isEmpty() ? QStringLiteral("address %1").arg(options.address)
                                      : QStringLiteral("address %1 (%2)").arg(options.address).arg(options.name);
    }
};

// "temperature-high raised: 25.3 °C, limit 25.0 °C"
QString alarmWords(const TZdarzenieAlarmu &z)
{
    const auto number = [&z](const std::optional<double> &v) {
        return v ? QStringLiteral("%1 %2").arg(*v, 0, 'f', 1).arg(z.Jednostka) : QStringLiteral("none");
    };
    return QStringLiteral("%1 %2: %3, limit %4")
        .arg(NazwaAlarmu(z.Alarm),
             z.Rodzaj == TRodzajZdarzenia::Podniesienie ? QStringLiteral("raised") : QStringLiteral("cleared"),
             number(z.Wartosc), number(z.Prog));
}

bool isPortFailure(const TPrzyczyna &c)
{
    return c.Kod == ST_SEND_FAILED || c.Kod == ST_NO_PORT;
}

// A day file keeps a failed reading's cause as words; the state message of
// a live reading leads an exchange status's words with its number ("200
// Device not responding") and has no cause where the words were only the
// status's own. A reading sent from the archive is given back the cause
// its words stand for, so it reads as it would have live. Words of the
// system's (a port that refused) stay words.
void causeFromWords(TOdczyt &r)
{
    if (r.Status == ST_OK || r.Przyczyna.Kod != CS_RECORDED)
        return;
    const QString words = r.Przyczyna.Tekst;
    for (const int code : {ST_NO_REPLY, ST_CRC_ERROR, ST_SEND_FAILED, ST_NO_PORT, ST_CANCELED}) {
        TPrzyczyna c;
        c.Kod = code;
        if (Get_Cause_Str(c) == words) {
            r.Przyczyna = c;
            return;
        }
    }
    if (words.isEmpty() || words == Get_Trans_Error_Str(r.Status).trimmed())
        r.Przyczyna = TPrzyczyna{};
}

// --- The polling cycle ------------------------------------------------------------------

// Every device of the list in turn, one exchange at a time, each once per
// interval. A device that fails costs only its own attempts; a cycle that
// cannot fit in the interval is followed at once by the next, and counted.
class Poller : public QObject
{
public:
    Poller(const Options &o, const TComPortTable &ports)
        : m_options(o)
        , m_ports(ports)
        , m_out(stdout)
    {
        for (const DeviceOptions &d : o.devices) {
            Device dev;
            dev.options = d;
            dev.alarms.Ustaw(d.alarms);
            dev.bridge.port = o.portText;
            dev.bridge.address = d.address;
            dev.bridge.name = d.name;
            dev.replayAlarms.Ustaw(d.alarms);
            if (!o.record.isEmpty())
                dev.archive = std::make_shared<TDeviceArchive>(o.record, dev.bridge);
            m_devices.push_back(dev);
            if (!d.name.isEmpty())
                nameInSummary(d.address, d.name);
        }
        m_next.setSingleShot(true);
        m_next.setTimerType(Qt::PreciseTimer);
        connect(&m_next, &QTimer::timeout, this, &Poller::step);
        writeHeader();
    }

    // False with a message when the broker's options are wrong.
    bool startBroker(QString *error)
    {
        if (!m_options.mqtt)
            return true;
        m_mqtt = std::make_unique<TMqttBridge>(m_options.broker);
        m_mqtt->SetLog([](const QString &line) { logLine(line); });
        if (!m_mqtt->Start(error))
            return false;
        for (const QString &gone : m_options.forget) {
            TUrzadzenieLinii d;
            d.port = m_options.portText;
            bool isAddress = false;
            d.address = gone.toInt(&isAddress);
            if (!isAddress)
                d.name = gone;
            m_mqtt->Forget(d);
        }
        // Each device is announced once its identification was tried on its
        // first turn: by the identifier it keeps, never by a provisional one.
        connect(&m_status, &QTimer::timeout, this, &Poller::publishStatus);
        m_status.start(kStatusPeriodMs);
        return true;
    }

    // With --record: the labels of every device, and with MQTT what the
    // broker has not acknowledged yet, sent from the archive first.
    void startArchive()
    {
        if (m_options.record.isEmpty())
            return;
        for (Device &d : m_devices) {
            noteArchiveError(noteDeviceFile(d));
            d.newestMs = d.archive->newestMs();
            if (!m_mqtt)
                continue;
            std::optional<int64_t> mark = d.archive->loadMark();
            if (!mark) {
                // The first start with MQTT: what was archived before never
                // went to a broker and is not sent now. From here on nothing
                // is lost, so the mark is there before the first reading.
                mark = d.newestMs.value_or(0);
                noteArchiveError(saveMark(d, *mark));
            } else {
                d.savedMark = mark;
            }
            d.handedMs = *mark;
            if (d.newestMs && *d.newestMs > *mark) {
                d.live = false;
                d.archive->startReplay(*mark);
                logLine(QStringLiteral("%1: sending from the archive what the broker has not acknowledged since %2")
                            .arg(d.label(), QString::fromUtf8(CzasLokalny(QDateTime::fromMSecsSinceEpoch(*mark)))));
            }
        }
        m_lastMarkSaveMs = TickMS();
        connect(&m_archiveCheck, &QTimer::timeout, this, [this] { checkArchive(false); });
        m_archiveCheck.start(kArchiveCheckMs);
        if (m_mqtt) {
            connect(&m_replay, &QTimer::timeout, this, &Poller::replay);
            m_replay.start(kReplayMs);
        }
    }

    void start()
    {
        m_cycleStartMs = TickMS();
        step();
    }

    // Ends after the transaction that runs now, if any.
    void stop()
    {
        m_stopping = true;
        m_next.stop();
        finishIfIdle();
    }

    int exitCode() const { return m_goodReadings > 0 ? 0 : kExitNoGoodReading; }

    void summarize()
    {
        addSummaryLine(QStringLiteral("cycles %1, of which %2 did not fit in the interval").arg(m_cycles).arg(m_overruns));
        if (m_mqtt) {
            m_mqtt->Stop(kMqttStopMs);
            const TMqttStats s = m_mqtt->Statistics();
            addSummaryLine(QStringLiteral("MQTT: %1 readings published, %2 delivered, %3 dropped from a full queue, "
                                          "%4 still queued at the end, %5 reconnections")
                               .arg(s.published)
                               .arg(s.delivered)
                               .arg(s.dropped)
                               .arg(s.unsent)
                               .arg(s.reconnects));
            if (m_replayed > 0)
                addSummaryLine(QStringLiteral("MQTT: %1 of them sent from the archive").arg(m_replayed));
        }
        summarizeArchive();
    }

private:
    int64_t intervalMs() const { return static_cast<int64_t>(m_options.interval * 1000); }

    // The next exchange of the cycle, or the wait for the next cycle.
    void step()
    {
        if (m_stopping || m_running)
            return;
        if (m_index >= m_devices.size()) {
            ++m_cycles;
            if (m_options.count > 0 && m_cycles >= m_options.count) {
                stop();
                return;
            }
            m_index = 0;
            const int64_t due = m_cycleStartMs + intervalMs();
            const int64_t now = TickMS();
            if (now >= due) {
                // No silent drift: the late cycle starts now, and says so.
                ++m_overruns;
                m_cycleStartMs = now;
            } else {
                m_cycleStartMs = due;
                m_next.start(static_cast<int>(due - now));
                return;
            }
        }
        Device &d = m_devices[m_index];
        // Identified on its first turn, so that its readings carry its
        // model from the first; one that did not answer is asked again only
        // now and then, and only while it answers its measurements. Plain
        // text shows no labels: there the line is spared the request.
        if (m_labelled && !d.identified && d.answering && TickMS() >= d.nextIdentifyMs)
            identify(d);
        else
            measure(d);
    }

    TCelTransakcji target(const Device &d) const
    {
        return {m_options.port.com, d.options.address, m_options.baud};
    }

    void measure(Device &d)
    {
        d.record.PrzezCentralke = d.options.fwdl;
        d.record.FwdlAdres = d.options.fwdlAddress;
        d.record.FwdlPredk = d.options.fwdlBaud;
        d.record.Status_Transmisji = kRecordPending;
        const size_t index = m_index;
        m_running = true;
        StartTransakcja<TTHR_RH_Get_Current_Measure, TRH_Parametry_Biezace>(
            this, m_ports, target(d), d.record, [this, index](const TRH_Parametry_Biezace &reading, int) {
                Device &dev = m_devices[index];
                dev.record = reading;
                taken(dev);
                advance();
            });
    }

    // Sub-function 21 at the device's own address: it labels the readings
    // with model, serial number and firmware.
    void identify(Device &d)
    {
        TPWT_ID_Informacja id;
        id.FwdlTransparent = d.options.fwdl;
        id.FwdlAdres = d.options.fwdlAddress;
        id.FwdlPredk = d.options.fwdlBaud;
        const size_t index = m_index;
        m_running = true;
        StartTransakcja<TTHR_RH_Get_ID, TPWT_ID_Informacja>(
            this, m_ports, target(d), id, [this, index](const TPWT_ID_Informacja &result, int status) {
                Device &dev = m_devices[index];
                if (status == ST_OK) {
                    dev.identified = true;
                    UzupelnijZIdentyfikacji(dev.bridge, result);
                    if (m_mqtt)
                        m_mqtt->DeviceKnown(dev.bridge);
                    dev.announced = true;
                    if (dev.archive)
                        noteArchiveError(noteDeviceFile(dev));
                } else {
                    dev.nextIdentifyMs = TickMS() + kIdentifyRetryMs;
                    if (m_mqtt && !dev.announced)
                        m_mqtt->DeviceKnown(dev.bridge);
                    dev.announced = true;
                }
                // The measurement of this turn follows at once.
                m_running = false;
                if (!m_stopping)
                    measure(dev);
                else
                    finishIfIdle();
            });
    }

    // After every reply, a quiet gap before the next request.
    void advance()
    {
        m_running = false;
        ++m_index;
        if (m_stopping) {
            finishIfIdle();
            return;
        }
        m_next.start(m_options.gapMs);
    }

    void taken(Device &d)
    {
        // The reading is made once, with one time, and every output shows it.
        TOdczyt reading = OdczytPomiaru(d.record, d.bridge, QDateTime::currentDateTime(), m_options.pressure);
        const TWynikAlarmow alarms = OcenAlarmy(d.alarms, reading);
        for (const TZdarzenieAlarmu &z : alarms.Zdarzenia)
            logLine(QStringLiteral("%1: %2").arg(d.label(), alarmWords(z)));
        const bool ok = reading.Status == ST_OK;
        if (ok) {
            ++m_goodReadings;
            // Its first good reading tells whether a device that gave no
            // identification measures humidity.
            if (reading.Urzadzenie.humidity != d.bridge.humidity) {
                d.bridge.humidity = reading.Urzadzenie.humidity;
                if (m_mqtt)
                    m_mqtt->DeviceKnown(d.bridge);
            }
        }
        noteEvents(d);
        countFailure(reading.Status, reading.Przyczyna);
        write(d, reading);
        if (d.archive)
            d.archive->add(reading);
        if (m_mqtt) {
            if (d.online != ok) {
                d.online = ok;
                m_mqtt->SetAvailable(d.bridge, ok);
            }
            if (!d.archive)
                m_mqtt->Publish(reading);
            else
                publishOrKeep(d, reading);
        }
        if (d.archive)
            d.newestMs = reading.Czas.toMSecsSinceEpoch();
    }

    // --- The archive ------------------------------------------------------------------

    // Room in the MQTT queue. Kept from filling: a reading the full queue
    // pushed out would be passed over by the delivered mark.
    int64_t queueRoom() const
    {
        return int64_t(m_options.broker.queueLimit) - m_mqtt->Statistics().queued;
    }

    // Live while the queue has room and nothing of the device waits in the
    // archive; else the reading waits there, behind those before it.
    void publishOrKeep(Device &d, const TOdczyt &reading)
    {
        if (d.live && queueRoom() > 0) {
            m_mqtt->Publish(reading);
            d.handedMs = reading.Czas.toMSecsSinceEpoch();
            return;
        }
        if (d.live) {
            d.live = false;
            d.archive->startReplay(d.handedMs);
            if (!m_heldLogged) {
                m_heldLogged = true;
                logLine(QStringLiteral("MQTT: the queue is full (%1 readings); further readings wait in the archive")
                            .arg(m_options.broker.queueLimit));
            }
        }
    }

    // The next readings of every device that waits, oldest first, as the
    // queue has room; a device whose archive is sent up to its newest
    // reading goes live again.
    void replay()
    {
        // The room is shared: a device far behind does not keep the others
        // waiting until it has caught up.
        const int64_t held = std::count_if(m_devices.begin(), m_devices.end(), [](const Device &d) { return !d.live; });
        if (held == 0)
            return;
        const int64_t share = std::max<int64_t>(1, queueRoom() / held);
        for (Device &d : m_devices) {
            if (d.live)
                continue;
            // Looked at before the files are read: when nothing waited to be
            // written then, whatever the files do not hold never reached
            // them (dropped by a failing disk), and is not waited for.
            const bool allWritten = d.archive->state().Czekajace == 0;
            const int64_t room = queueRoom();
            if (room <= 0)
                return;
            const int most = int(std::min<int64_t>({room, share, kReplayChunk}));
            std::vector<TOdczyt> back = d.archive->replay(most);
            for (TOdczyt &r : back) {
                // The file keeps the port and the address; the rest of the
                // labels are the device's.
                r.Urzadzenie = d.bridge;
                causeFromWords(r);
                OcenAlarmy(d.replayAlarms, r);
                m_mqtt->Publish(r);
                d.handedMs = r.Czas.toMSecsSinceEpoch();
                ++m_replayed;
            }
            if (int(back.size()) < most && (allWritten || (d.newestMs && d.handedMs >= *d.newestMs))) {
                d.live = true;
                m_heldLogged = false;
            }
        }
    }

    // device.json when the labels changed; the reason when it failed.
    QString noteDeviceFile(Device &d)
    {
        QString error;
        d.archive->noteDevice(d.bridge, &error);
        return error;
    }

    // A mark that cannot be written is tried again with the archive's check.
    QString saveMark(Device &d, int64_t ms)
    {
        QString error;
        if (d.archive->saveMark(ms, &error)) {
            d.savedMark = ms;
            d.unsavedMark.reset();
        } else {
            d.unsavedMark = ms;
        }
        return error;
    }

    QString saveMarks()
    {
        QString error;
        if (!m_mqtt)
            return error;
        const QHash<QString, qint64> delivered = m_mqtt->DeliveredUpTo();
        for (Device &d : m_devices) {
            const auto it = delivered.constFind(TMqttBridge::DeviceKey(d.bridge));
            std::optional<int64_t> mark = d.unsavedMark;
            if (it != delivered.constEnd())
                mark = *it;
            if (mark && d.savedMark != mark) {
                const QString e = saveMark(d, *mark);
                if (error.isEmpty())
                    error = e;
            }
        }
        m_lastMarkSaveMs = TickMS();
        return error;
    }

    // The day files, the device file and the mark fail and work again
    // together (one folder, one disk): one line when it starts failing.
    void noteArchiveError(const QString &error)
    {
        if (error.isEmpty() || m_archiveFailing)
            return;
        m_archiveFailing = true;
        m_archiveFailSinceMs = TickMS();
        logLine(QStringLiteral("archive: cannot write (%1); polling and MQTT go on, readings wait to be written")
                    .arg(error));
    }

    // marksNow: the delivered marks whether or not they are due (the end).
    void checkArchive(bool marksNow)
    {
        QString error;
        const auto note = [&error](const QString &e) {
            if (error.isEmpty())
                error = e;
        };
        for (Device &d : m_devices) {
            const TStanZapisu s = d.archive->state();
            if (!s.Dziala)
                note(s.Blad);
            // After an identification, or once the folder can be written.
            note(noteDeviceFile(d));
        }
        const bool markDue = std::any_of(m_devices.begin(), m_devices.end(),
                                         [](const Device &d) { return d.unsavedMark.has_value(); });
        if (marksNow || markDue || TickMS() - m_lastMarkSaveMs >= kMarkSaveMs)
            note(saveMarks());
        if (!error.isEmpty()) {
            noteArchiveError(error);
        } else if (m_archiveFailing) {
            m_archiveFailing = false;
            logLine(QStringLiteral("archive: writing again after %1").arg(duration(TickMS() - m_archiveFailSinceMs)));
        }
    }

    void summarizeArchive()
    {
        if (m_options.record.isEmpty())
            return;
        // The marks, and a failure that began since the last check: told
        // before the summary counts what it cost.
        checkArchive(true);
        for (const Device &d : m_devices) {
            // What waits gets its time, but a disk that fails does not hold
            // up the end.
            QElapsedTimer waited;
            waited.start();
            while (!m_archiveFailing && !d.archive->waitWritten(kArchiveEndSliceMs) && d.archive->state().Dziala
                   && waited.elapsed() < TZapisOdczytow::kZamknijMs) {
            }
        }
        checkArchive(false);
        int64_t written = 0;
        int64_t lost = 0;
        for (const Device &d : m_devices) {
            const TStanZapisu s = d.archive->state();
            written += s.Zapisane;
            lost += s.Utracone + s.Czekajace;
        }
        addSummaryLine(QStringLiteral("archive %1: %2 readings written, %3 could not be archived")
                           .arg(m_options.record)
                           .arg(written)
                           .arg(lost));
    }

    // Once when a device stops answering, once when it is back; a port
    // that refuses is the line's event, not every device's.
    void noteEvents(Device &d)
    {
        const TRH_Parametry_Biezace &r = d.record;
        const int64_t now = TickMS();
        if (r.Status_Transmisji == ST_OK) {
            if (m_portFailing) {
                logLine(QStringLiteral("%1 works again after %2").arg(m_options.portText, duration(now - m_portSinceMs)));
                m_portFailing = false;
            }
            if (!d.answering)
                logLine(QStringLiteral("%1 answers again after %2").arg(d.label(), duration(now - d.silentSinceMs)));
            d.answering = true;
            return;
        }
        if (isPortFailure(r.Przyczyna)) {
            const QString text = Get_Cause_Str(r.Przyczyna);
            if (!m_portFailing || text != m_portText) {
                logLine(text); // the words name the device already
                if (!m_portFailing)
                    m_portSinceMs = now;
            }
            m_portFailing = true;
            m_portText = text;
            return;
        }
        if (d.answering) {
            logLine(QStringLiteral("%1 stopped answering: %2")
                        .arg(d.label(), OpisWyniku(r.Status_Transmisji, r.Przyczyna)));
            d.answering = false;
            d.silentSinceMs = now;
        }
    }

    void writeHeader()
    {
        if (m_options.format == Format::Csv)
            m_out << "time,temperature,humidity,unit,status_byte,mode_byte,status,text,cause,port,address,name,model,"
                     "serial,dew_point,frost_point,absolute_humidity,mixing_ratio,enthalpy\n"
                  << Qt::flush;
    }

    void write(const Device &d, const TOdczyt &o)
    {
        const auto tenths = [](const std::optional<double> &v) { return QString::fromLatin1(Csv::Liczba(v)); };
        const QString unit = QString(o.JednostkaLitera());
        const QString time = o.Czas.toString(Qt::ISODateWithMs);
        const QString st = QStringLiteral("0x%1").arg(o.StatusUrzadzenia, 2, 16, QLatin1Char('0'));
        const QString mode = QStringLiteral("0x%1").arg(o.TrybPracy, 2, 16, QLatin1Char('0'));
        using Csv::Cudzyslow;
        switch (m_options.format) {
        case Format::Csv: {
            // The status and its text as the monitor knows them, then why,
            // then which device, then what its values mean. Texts have
            // always gone in quotes here.
            QByteArrayList fields{time.toUtf8(), Csv::Liczba(o.Temperatura), Csv::Liczba(o.Wilgotnosc), unit.toUtf8(),
                                 st.toUtf8(), mode.toUtf8(), QByteArray::number(o.Status),
                                 Csv::Tekst(Get_Trans_Error_Str(o.Status), Cudzyslow::Zawsze),
                                 Csv::Tekst(PolePrzyczyny(o.Przyczyna), Cudzyslow::Zawsze),
                                 Csv::Tekst(o.Urzadzenie.port, Cudzyslow::Zawsze), QByteArray::number(o.Urzadzenie.address),
                                 Csv::Tekst(o.Urzadzenie.name, Cudzyslow::Zawsze),
                                 Csv::Tekst(o.Urzadzenie.model, Cudzyslow::Zawsze),
                                 Csv::Tekst(o.Urzadzenie.serial, Cudzyslow::Zawsze)};
            for (const TPoleWielkosci &p : kPolaPochodnych)
                fields << Csv::Liczba(o.Pochodne.*p.Pole, 2);
            m_out << Csv::Linia(fields);
            break;
        }
        case Format::Jsonl:
            m_out << QJsonDocument(OdczytJson(o)).toJson(QJsonDocument::Compact) << '\n';
            break;
        case Format::Influx:
            m_out << OdczytInflux(o) << '\n';
            break;
        case Format::Text:
            m_out << time << "  T " << tenths(o.Temperatura).rightJustified(6) << "  RH "
                  << tenths(o.Wilgotnosc).rightJustified(5) << "  " << unit << "  status " << st << "  mode " << mode
                  << "  " << OpisWyniku(o.Status, o.Przyczyna);
            // One device reads as it always has; several say which one.
            if (m_devices.size() > 1 || !d.options.name.isEmpty())
                m_out << "  [" << d.label() << ']';
            m_out << '\n';
            break;
        }
        m_out.flush();
    }

    void publishStatus()
    {
        QJsonObject status = lineStatistics();
        status.insert(QStringLiteral("time"), CzasUtc(QDateTime::currentDateTimeUtc()));
        status.insert(QStringLiteral("port"), m_options.portText);
        status.insert(QStringLiteral("cycles"), m_cycles);
        status.insert(QStringLiteral("overruns"), m_overruns);
        const TMqttStats s = m_mqtt->Statistics();
        status.insert(QStringLiteral("queued"), s.queued);
        status.insert(QStringLiteral("dropped"), s.dropped);
        m_mqtt->PublishStatus(status);
    }

    void finishIfIdle()
    {
        if (m_stopping && !m_running && !m_finished) {
            m_finished = true;
            QCoreApplication::exit(exitCode());
        }
    }

    const Options m_options;
    const TComPortTable m_ports;
    // Every output but plain text labels its readings with the device's
    // model and serial number; MQTT's discovery names the device by them.
    const bool m_labelled = m_options.format != Format::Text || m_options.mqtt;
    std::vector<Device> m_devices;
    QTimer m_next;
    size_t m_index = 0;
    int64_t m_cycleStartMs = 0;
    int m_cycles = 0;
    int m_overruns = 0;
    bool m_running = false;
    bool m_stopping = false;
    bool m_finished = false;
    int m_goodReadings = 0;
    bool m_portFailing = false;
    int64_t m_portSinceMs = 0;
    QString m_portText;
    QTextStream m_out;
    std::unique_ptr<TMqttBridge> m_mqtt;
    QTimer m_status;
    QTimer m_archiveCheck;
    QTimer m_replay;
    bool m_archiveFailing = false;
    int64_t m_archiveFailSinceMs = 0;
    int64_t m_lastMarkSaveMs = 0;
    bool m_heldLogged = false;
    int64_t m_replayed = 0;
};

} // namespace

int runPoll(const QStringList &args)
{
    const Options o = parsePollOptions(args);
    installLineTrace(o.trace);

    // A service manager stops the bridge with SIGTERM, a terminal with
    // Ctrl+C, a closed terminal with SIGHUP: all end it the same clean way.
    TSygnaly sygnaly(TSygnaly::SygnalyKonca());
    if (!sygnaly.Czynne())
        return kExitFailed;

    TApdComPorts ports;
    if (!o.port.device.isEmpty())
        ports.port(o.port.com).SetDeviceName(o.port.device);
    try {
        ports.port(o.port.com).SetParity(o.parity);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "rh_poll: parity: %s\n", e.what());
    }
    Tab_ApdComPort = ports.table();

    Poller poller(o, ports.table());
    QString error;
    if (!poller.startBroker(&error))
        fail(error);
    poller.startArchive();
    QObject::connect(&sygnaly, &TSygnaly::Odebrano, &poller, &Poller::stop);
    QTimer::singleShot(0, &poller, &Poller::start);
    const int code = QCoreApplication::exec();
    poller.summarize();
    Tab_ApdComPort = {};
    return code;
}
