#pragma once

class QCommandLineParser;

// The program without a window: --read, --save, --load, --set, --diff,
// --upgrade, --iq-read, --iq-write and --journal, on the same core sequences
// as the window. No display is needed and Qt Widgets is not used.

// Adds the commands and their options to the program's one parser, so that
// --help documents them with the others.
void AddCommandOptions(QCommandLineParser &parser);

// Whether the parsed command line asks for one of these commands.
bool CommandGiven(const QCommandLineParser &parser);

// Runs it (the parser has read the command line; --port and --simulate are
// the program's own options). Creates the core application object. Returns
// the process's exit status.
int RunWithoutWindow(int argc, char *argv[], const QCommandLineParser &parser);
