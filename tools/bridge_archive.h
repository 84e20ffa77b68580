// The bridge's archive: one folder per device of the line, holding the
// monitor's day files (DIR/<device id>/YYYY-MM-DD.csv), the device's labels
// (device.json, which the report reads) and, with MQTT, the mark of what
// the broker has acknowledged (mqtt-delivered). With MQTT the archive is
// also the queue's store: what the broker has not acknowledged when the
// bridge stops, or what did not fit in the queue's memory, is read back
// from the day files after the mark and sent then.
#pragma once

#include "dn_odczyt.h"
#include "dn_zapis.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <cstdint>
#include <optional>
#include <vector>

class TDeviceArchive
{
public:
    static const QString kDeviceFile;    // "device.json"
    static const QString kDeliveredFile; // "mqtt-delivered"

    // DIR/<device id>; nothing is made on the disk before the first write.
    TDeviceArchive(const QString &root, const TUrzadzenieLinii &device);

    QString folder() const { return m_writer.Folder(); }
    // Queues the reading's line; never waits for the disk.
    void add(const TOdczyt &reading) { m_writer.Dodaj(reading); }
    TStanZapisu state() const { return m_writer.Stan(); }
    bool waitWritten(int ms) const { return m_writer.CzekajNaZapis(ms); }

    // device.json anew when the labels differ from what was written; false
    // with the reason when it could not be written (tried again next time).
    bool noteDevice(const TUrzadzenieLinii &device, QString *error);

    // The time of the newest reading on the disk; none for an empty folder.
    std::optional<qint64> newestMs() const;

    // The delivered mark (ms since the epoch); none when there is no mark
    // file or it cannot be read.
    std::optional<qint64> loadMark() const;
    // Written whole or not at all, so a power cut leaves the old mark or
    // the new one; false with the reason.
    bool saveMark(qint64 ms, QString *error);

    // Reading back: the day files' readings taken after afterMs, in the
    // order they were written, from the day of the mark on.
    void startReplay(qint64 afterMs);
    // Up to `most` more of them; fewer (or none) when the files hold no
    // more whole lines yet.
    std::vector<TOdczyt> replay(int most);

private:
    TZapisOdczytow m_writer;
    QByteArray m_deviceJson; // as last written
    // The replay's place: the day file being read and how far.
    qint64 m_replayAfterMs = 0;
    QString m_replayFile; // its name in the folder; empty: the first one due
    qint64 m_replayOffset = 0;
};
