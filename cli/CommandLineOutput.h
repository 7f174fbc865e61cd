#pragma once

// What the command-line front end prints: results on standard output,
// messages on standard error; the journal as a table; what the devices of
// --all said, device by device.

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdio>

void Write(FILE *stream, const QString &text);
void Out(const QString &line); // a line of results, on standard output
void Err(const QString &line); // a line of messages, on standard error

// Where one device's command says what it says: on the process's streams at
// once, or kept to be printed with the others' once every device is done
// (--all: several devices at the same time must not mix their lines).
class CommandOutput
{
public:
    enum class Mode { Direct, Kept };
    explicit CommandOutput(Mode mode) : m_mode(mode) {}

    void Out(const QString &line) { WriteOut(line + QLatin1Char('\n')); }
    void Err(const QString &line) { WriteErr(line + QLatin1Char('\n')); }
    void WriteOut(const QString &text);
    void WriteErr(const QString &text);

    // Kept mode: everything said so far.
    const QString &KeptOut() const { return m_out; }
    const QString &KeptErr() const { return m_err; }

private:
    Mode m_mode;
    QString m_out;
    QString m_err;
};

// --journal: the journal of the working folder, newest last, as a table or
// (json) as one JSON array.
int PrintJournal(const QString &path, bool json);

// What the command came to on one port of --all.
struct PortReport
{
    QString port;
    int exitCode = 0;
    QString out; // its standard output
    QString err; // its standard error
};

// --all: the results of each port under a "== PORT" header, its messages
// prefixed with the port, then one "PORT: exit N" line per port, in the
// order the ports were given. Returns the worst status.
int PrintEveryPort(const QList<PortReport> &reports);
