// rh_poll report: the figures of a recorded period (minimum, maximum, mean,
// MKT, coverage, gaps, time beyond limits, alarm events) as a PDF to sign
// and, with --json, as one JSON object on standard output.
#pragma once

#include <QtCore/QStringList>

// args: the program's arguments without the word "report". Needs a
// QGuiApplication: the PDF's text is set with the platform's fonts.
// Exit codes: 0 done, 1 no good reading in the period, 2 bad input or a
// file that cannot be written (then no file is left behind).
int runReportCommand(const QStringList &args);

// The command as a program of its own, for rh_poll's main() before it makes
// its application object: makes the QGuiApplication (offscreen: a report
// needs no display) and runs the command.
int runReportMain(int argc, char *argv[]);
