#pragma once

// What the command-line front end prints: results on standard output,
// messages on standard error; the journal as a table; the summary of a
// command run on every port at once.

#include <QString>
#include <QStringList>
#include <cstdio>

void Write(FILE *stream, const QString &text);
void Out(const QString &line); // a line of results, on standard output
void Err(const QString &line); // a line of messages, on standard error

// --journal: the journal of the working folder, newest last, as a table or
// (json) as one JSON array.
int PrintJournal(bool json);

// --all: this program once per port, all at the same time; one summary line
// per device; the worst status.
int RunOnEveryPort(const QStringList &arguments, const QStringList &ports);
