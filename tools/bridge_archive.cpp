#include "bridge_archive.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>

#include <algorithm>

const QString TDeviceArchive::kDeviceFile = QStringLiteral("device.json");
const QString TDeviceArchive::kDeliveredFile = QStringLiteral("mqtt-delivered");

namespace {

const QString kDayPattern = QStringLiteral("*-*-*.csv");
const QString kDayFormat = QStringLiteral("yyyy-MM-dd");
const QString kDayExtension = QStringLiteral(".csv");
const QString kMarkTime = QStringLiteral("time");
const QString kMarkMs = QStringLiteral("ms");
// The replay reads a day file in blocks of this size: a few thousand lines.
constexpr qint64 kReplayBlock = 256 * 1024;
// A reading lands in the file of its own local day; after a change of
// offset the mark's reading may sit in the file of the day before.
constexpr int kDaysBeforeMark = 1;

QDate dayOf(const QString &fileName)
{
    if (!fileName.endsWith(kDayExtension))
        return {};
    return QDate::fromString(fileName.chopped(kDayExtension.size()), kDayFormat);
}

// The folder's day files, oldest first.
QStringList dayFiles(const QString &folder)
{
    QStringList days;
    const QStringList names = QDir(folder).entryList({kDayPattern}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        if (dayOf(name).isValid())
            days << name;
    }
    return days;
}

bool writeWhole(const QString &path, const QByteArray &data, QString *error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

} // namespace

TDeviceArchive::TDeviceArchive(const QString &root, const TUrzadzenieLinii &device)
    : m_writer(QDir(root).filePath(device.id()))
{
}

bool TDeviceArchive::noteDevice(const TUrzadzenieLinii &device, QString *error)
{
    const QJsonObject o{{QStringLiteral("port"), device.port},         {QStringLiteral("address"), device.address},
                        {QStringLiteral("name"), device.name},         {QStringLiteral("model"), device.model},
                        {QStringLiteral("serial"), device.serial},     {QStringLiteral("firmware"), device.firmware}};
    const QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Indented);
    if (json == m_deviceJson)
        return true;
    if (!QDir().mkpath(folder())) {
        *error = QStringLiteral("%1: the folder cannot be made").arg(folder());
        return false;
    }
    if (!writeWhole(QDir(folder()).filePath(kDeviceFile), json, error))
        return false;
    m_deviceJson = json;
    return true;
}

std::optional<qint64> TDeviceArchive::newestMs() const
{
    const std::vector<TOdczyt> last = CzytajHistorie(folder(), 1);
    if (last.empty())
        return std::nullopt;
    return last.back().Czas.toMSecsSinceEpoch();
}

std::optional<qint64> TDeviceArchive::loadMark() const
{
    QFile f(QDir(folder()).filePath(kDeliveredFile));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    const QJsonValue ms = o.value(kMarkMs);
    if (!ms.isDouble())
        return std::nullopt;
    return qint64(ms.toDouble());
}

bool TDeviceArchive::saveMark(qint64 ms, QString *error)
{
    if (!QDir().mkpath(folder())) {
        *error = QStringLiteral("%1: the folder cannot be made").arg(folder());
        return false;
    }
    // The time for a person reading the file; the milliseconds for us.
    const QJsonObject o{{kMarkTime, QString::fromUtf8(CzasLokalny(QDateTime::fromMSecsSinceEpoch(ms)))},
                        {kMarkMs, double(ms)}};
    return writeWhole(QDir(folder()).filePath(kDeliveredFile), QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n',
                      error);
}

void TDeviceArchive::startReplay(qint64 afterMs)
{
    m_replayAfterMs = afterMs;
    m_replayFile.clear();
    m_replayOffset = 0;
}

std::vector<TOdczyt> TDeviceArchive::replay(int most)
{
    std::vector<TOdczyt> out;
    if (most <= 0)
        return out;
    if (m_replayFile.isEmpty()) {
        const QStringList days = dayFiles(folder());
        const QDate first = QDateTime::fromMSecsSinceEpoch(m_replayAfterMs).date().addDays(-kDaysBeforeMark);
        for (const QString &d : days) {
            if (dayOf(d) >= first) {
                m_replayFile = d;
                m_replayOffset = 0;
                break;
            }
        }
        if (m_replayFile.isEmpty())
            return out;
    }
    while (int(out.size()) < most) {
        QFile f(QDir(folder()).filePath(m_replayFile));
        QByteArray block;
        if (f.open(QIODevice::ReadOnly) && f.seek(m_replayOffset))
            block = f.read(kReplayBlock);
        qsizetype start = 0;
        for (;;) {
            if (int(out.size()) >= most)
                break;
            const qsizetype end = block.indexOf('\n', start);
            if (end < 0)
                break;
            // Only whole lines: the header, a line a power cut tore and
            // anything else that is no reading read as nothing.
            if (std::optional<TOdczyt> r = CzytajLinieZapisu(block.mid(start, end - start + 1))) {
                if (r->Czas.toMSecsSinceEpoch() > m_replayAfterMs)
                    out.push_back(std::move(*r));
            }
            start = end + 1;
        }
        if (start == 0 && block.size() >= kReplayBlock)
            start = block.size(); // no line of ours is that long: skipped
        m_replayOffset += start;
        if (int(out.size()) >= most)
            break;
        if (start > 0 && block.size() >= kReplayBlock)
            continue; // more of this file
        // The end of this file's whole lines: a newer day goes on, else
        // there is nothing more yet. Listed only here, so a folder of years
        // costs a turn nothing while a day is read.
        const QStringList days = dayFiles(folder());
        const auto next = std::upper_bound(days.begin(), days.end(), m_replayFile);
        if (next == days.end())
            break;
        m_replayFile = *next;
        m_replayOffset = 0;
    }
    return out;
}
