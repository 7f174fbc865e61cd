#pragma once

class QCommandLineParser;

// The program without a window: --read, --save, --load, --set, --diff,
// --upgrade, --iq-read, --iq-write and --journal, on the same core sequences
// as the window. No display is needed and Qt Widgets is not used.

// Adds the commands and their options to the program's one parser, so that
// --help documents them with the others.
void AddHeadlessOptions(QCommandLineParser &parser);

// Whether the parsed command line asks for one of these commands.
bool HeadlessCommandGiven(const QCommandLineParser &parser);

// Runs it (the parser has read the command line; --port and --simulate are
// the program's own options). Creates the core application object. Returns
// the process's exit status.
int RunHeadless(int argc, char *argv[], const QCommandLineParser &parser);
