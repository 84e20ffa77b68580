// The bridge archive's cost per reading: what the polling thread pays to hand
// a reading over (TDeviceArchive::add), and what its line costs the writer
// (one write and one fdatasync), against the floor of the same bytes written
// and synced by a bare loop into the same folder. Usage: bench_archive [readings] [folder]
#include "bridge_archive.h"
#include "dn_zapis.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kDefaultReadings = 2000;
constexpr int kWaitAllMs = 600000;

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TOdczyt reading(const QDateTime &at, int i)
{
    TOdczyt r;
    r.Czas = at;
    r.Urzadzenie.port = QStringLiteral("/dev/ttyUSB0");
    r.Urzadzenie.address = 1;
    r.Temperatura = 21.5 + (i % 10) / 10.0;
    r.Wilgotnosc = 45.3;
    UzupelnijPochodne(r);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int n = args.size() > 1 ? args.at(1).toInt() : kDefaultReadings;
    QTemporaryDir temp(args.size() > 2 ? QDir(args.at(2)).filePath(QStringLiteral("bench-XXXXXX")) : QString());
    if (n <= 0 || !temp.isValid()) {
        std::fprintf(stderr, "usage: bench_archive [readings] [folder]\n");
        return 2;
    }
    const QDateTime start = QDateTime::currentDateTime();
    TUrzadzenieLinii device;
    device.port = QStringLiteral("/dev/ttyUSB0");
    device.address = 1;

    // The archive: n readings handed over at once, then until all are on the disk.
    auto archive = std::make_unique<TDeviceArchive>(temp.filePath(QStringLiteral("archive")), device);
    std::vector<TOdczyt> readings;
    for (int i = 0; i < n; ++i)
        readings.push_back(reading(start.addMSecs(i * 1000), i));
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    for (const TOdczyt &r : readings)
        archive->add(r);
    const double addNs = double(t.nsecsElapsed()) / n;
    if (!archive->waitWritten(kWaitAllMs)) {
        std::fprintf(stderr, "the archive did not finish\n");
        return 1;
    }
    const double archiveUs = double(t.nsecsElapsed()) / n / 1000.0;
    const double archiveCpuUs = (cpuSeconds() - cpu0) * 1e6 / n;

    // The floor: the same lines, one write and one fdatasync each.
    QDir().mkpath(temp.filePath(QStringLiteral("floor")));
    const QByteArray path = QFile::encodeName(temp.filePath(QStringLiteral("floor/day.csv")));
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return 1;
    std::vector<QByteArray> lines;
    for (const TOdczyt &r : readings)
        lines.push_back(LiniaZapisu(r));
    const double cpu1 = cpuSeconds();
    t.restart();
    for (const QByteArray &l : lines) {
        if (::write(fd, l.constData(), size_t(l.size())) != l.size())
            return 1;
        ::fdatasync(fd);
    }
    const double floorUs = double(t.nsecsElapsed()) / n / 1000.0;
    const double floorCpuUs = (cpuSeconds() - cpu1) * 1e6 / n;
    ::close(fd);

    std::printf("readings: %d, line %lld bytes, folder %s\n", n, static_cast<long long>(lines.front().size()),
                qPrintable(temp.path()));
    std::printf("hand-over on the polling thread (add): %.2f us a reading\n", addNs / 1000.0);
    std::printf("archive, until on the disk:  %8.1f us a reading wall, %6.1f us CPU\n", archiveUs, archiveCpuUs);
    std::printf("floor, bare write+fdatasync: %8.1f us a reading wall, %6.1f us CPU\n", floorUs, floorCpuUs);
    std::printf("archive / floor: %.2f x\n", archiveUs / floorUs);
    return 0;
}
