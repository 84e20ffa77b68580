// rh_poll: the monitor's measurement cycle without a window, for scripts,
// logging, a technician's look at the line and, as a bridge, the plant's
// monitoring; and the service window's work as commands.
#include "dn_transmisja.h"
#include "poll_common.h"
#include "rh_poll_bridge.h"
#include "rh_poll_report.h"
#include "rh_poll_service.h"

#include <QtCore/QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    // A report sets text in a PDF: that needs the GUI application's fonts.
    if (argc > 1 && qstrcmp(argv[1], "report") == 0)
        return runReportMain(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rh_poll"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FENWIRE_VERSION_TEXT));

    // "rh_poll COMMAND [options]"; without a command it polls.
    QStringList args = app.arguments();
    QString command;
    if (args.size() > 1 && !args.at(1).startsWith(QLatin1Char('-')))
        command = args.takeAt(1);

    bool trace = false;
    for (const QString &a : args)
        trace = trace || a == QLatin1String("--trace");
    installLineTrace(trace);

    int code;
    try {
        if (command.isEmpty() || command == QLatin1String("poll"))
            code = runPoll(args);
        else
            code = runServiceCommand(command, args);
    } catch (const UsageError &refused) {
        std::fprintf(stderr, "rh_poll: %s\n", qPrintable(refused.why));
        SetLinkTraceHook(nullptr);
        return kExitBadArguments;
    }
    SetLinkTraceHook(nullptr);
    printLineSummary();
    return code;
}
