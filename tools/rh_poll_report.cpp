#include "rh_poll_report.h"

#include "dane.h"
#include "dn_raport.h"
#include "dn_raport_pdf.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QSaveFile>
#include <QtGui/QGuiApplication>

#include <cstdio>

namespace {

constexpr int kExitNoReading = 1;
constexpr int kExitBadInput = 2;
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");
constexpr char kMonitorIni[] = "fen_mon.ini";
constexpr char kParamFile[] = "set_monitor.dat";

int fail(int code, const QString &words)
{
    std::fprintf(stderr, "rh_poll report: %s\n", qPrintable(words));
    return code;
}

// A date exactly as yyyy-MM-dd, nothing around it.
bool parseDay(const QString &text, QDate &day)
{
    day = QDate::fromString(text, kDateFormat);
    return day.isValid() && day.toString(kDateFormat) == text;
}

// The limits of the monitor's fen_mon.ini when the folder is where that
// monitor records (its folder of set_monitor.dat holds the ini, and the
// ini's [recording] points here); none otherwise.
std::vector<TLimit> monitorLimits(const QString &folder, QString &from)
{
    const QString dir = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString parent = QFileInfo(dir).absolutePath();
    const QString ini = QDir(parent).filePath(QLatin1String(kMonitorIni));
    TUstawieniaZapisu settings;
    if (!QFileInfo::exists(ini) || !LoadRecordingSettings(settings, ini))
        return {};
    const QString recordings = RecordingFolder(settings, QDir(parent).filePath(QLatin1String(kParamFile)));
    if (QFileInfo(recordings).canonicalFilePath() != QFileInfo(dir).canonicalFilePath())
        return {};
    from = ini;
    return LimityZIni(ini);
}

} // namespace

int runReportCommand(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "rh_poll report: the report of a recorded period: good readings, minimum and maximum with their times, mean, standard "
        "deviation, mean kinetic temperature, coverage, gaps, time beyond limits and alarm events, as a PDF."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("folder"),
                                 QStringLiteral("A recordings folder: the monitor's, or one device's of the bridge's archive."));
    const QCommandLineOption fromOption(QStringLiteral("from"), QStringLiteral("First day (local), default the first day file."),
                                        QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption toOption(QStringLiteral("to"), QStringLiteral("Last day (local), inclusive; default the last day file."),
                                      QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption limitOption(
        QStringLiteral("limit"),
        QStringLiteral("A limit, repeated: NAME=VALUE, NAME one of %1. Default: [alarms] of the monitor's fen_mon.ini.")
            .arg(NazwyLimitow().join(QStringLiteral(", "))),
        QStringLiteral("NAME=VALUE"));
    const QCommandLineOption outputOption(QStringLiteral("output"), QStringLiteral("The PDF to write."),
                                          QStringLiteral("FILE.pdf"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print the figures as one JSON object."));
    parser.addOptions({fromOption, toOption, limitOption, outputOption, jsonOption});

    if (!parser.parse(args))
        return fail(kExitBadInput, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return fail(kExitBadInput, QStringLiteral("give one recordings folder (rh_poll report DIR --output FILE.pdf)"));

    TOpcjeRaportu options;
    options.Folder = positional.first();
    if (parser.isSet(fromOption) && !parseDay(parser.value(fromOption), options.Od))
        return fail(kExitBadInput, QStringLiteral("--from \"%1\" is not a date YYYY-MM-DD").arg(parser.value(fromOption)));
    if (parser.isSet(toOption) && !parseDay(parser.value(toOption), options.Do))
        return fail(kExitBadInput, QStringLiteral("--to \"%1\" is not a date YYYY-MM-DD").arg(parser.value(toOption)));
    if (options.Od.isValid() && options.Do.isValid() && options.Od > options.Do)
        return fail(kExitBadInput, QStringLiteral("--from %1 is after --to %2").arg(parser.value(fromOption), parser.value(toOption)));
    for (const QString &text : parser.values(limitOption)) {
        TLimit limit;
        QString error;
        if (!CzytajLimit(text, limit, error))
            return fail(kExitBadInput, error);
        for (const TLimit &other : options.Limity) {
            if (other.Nazwa == limit.Nazwa)
                return fail(kExitBadInput, QStringLiteral("limit %1 given twice").arg(limit.Nazwa));
        }
        options.Limity.push_back(limit);
    }
    const bool json = parser.isSet(jsonOption);
    const QString output = parser.value(outputOption);
    if (!parser.isSet(outputOption) && !json)
        return fail(kExitBadInput, QStringLiteral("nothing to make: give --output FILE.pdf, --json or both"));
    if (parser.isSet(outputOption) && output.isEmpty())
        return fail(kExitBadInput, QStringLiteral("--output needs a file name"));

    if (options.Limity.empty() && QFileInfo(options.Folder).isDir()) {
        QString ini;
        options.Limity = monitorLimits(options.Folder, ini);
        if (!options.Limity.empty())
            std::fprintf(stderr, "rh_poll report: limits from %s\n", qPrintable(ini));
    }

    TRaport report;
    QString error;
    if (!LiczRaport(options, report, error))
        return fail(kExitBadInput, error);
    for (const QString &file : report.NieczytelnePliki)
        std::fprintf(stderr, "rh_poll report: cannot read %s\n", qPrintable(file));
    if (report.Udane == 0) {
        return fail(kExitNoReading,
                    report.Od.isValid() ? QStringLiteral("no good reading in %1 from %2 to %3")
                                              .arg(options.Folder, report.Od.toString(kDateFormat), report.Do.toString(kDateFormat))
                                        : QStringLiteral("no day files (YYYY-MM-DD.csv) in %1").arg(options.Folder));
    }
    if (report.Pominiete > 0)
        std::fprintf(stderr, "rh_poll report: %lld lines skipped (torn or unreadable)\n", static_cast<long long>(report.Pominiete));

    if (!output.isEmpty()) {
        // The whole file or none: a failure leaves the old one, or nothing.
        QSaveFile file(output);
        if (!file.open(QIODevice::WriteOnly))
            return fail(kExitBadInput, QStringLiteral("cannot write %1: %2").arg(output, file.errorString()));
        if (!PiszRaportPdf(report, &file, QDateTime::currentDateTime(), error))
            return fail(kExitBadInput, QStringLiteral("%1: %2").arg(output, error));
        if (!file.commit())
            return fail(kExitBadInput, QStringLiteral("cannot write %1: %2").arg(output, file.errorString()));
    }
    if (json)
        std::fputs(QJsonDocument(RaportJson(report)).toJson(QJsonDocument::Indented).constData(), stdout);
    return 0;
}

int runReportMain(int argc, char *argv[])
{
    // Never a window: the offscreen platform sets text with the same fonts
    // (fontconfig), and a report made over ssh or from cron needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("rh_poll"));
    QGuiApplication::setApplicationVersion(QStringLiteral(FENWIRE_VERSION_TEXT));
    QStringList args = app.arguments();
    args.removeAt(1); // "report"
    return runReportCommand(args);
}
