#pragma once

// The one write policy for the configuration, whichever front end asks:
// write the record, read it back, make it the default (with its logo on a
// 0x82) when asked; after a refusal the same bytes are tried again a second
// later, at most kMaxRefusedWriteRetries times; after a lost link the write
// is held for the same device and written back at the next connection when
// the device's configuration can no longer be read (the failed write had
// emptied it) or when a default was being made. Everything here runs on the
// device's session thread and says what happens on the status line of the
// calling thread (Status(), PlayBeep()).

#include "config/DeviceConfig.h"
#include "link/DeviceIdentity.h"
#include "link/Exchange.h"

#include <QByteArray>
#include <QString>

class DeviceLink;

// Status line durations and beeps of the configuration's writes and reads.
inline constexpr int kFailureStatusMs = 10000;
inline constexpr int kReadErrorStatusMs = 2000;
inline constexpr int kDefaultBeepHz = 880;
inline constexpr int kDefaultBeepMs = 200;
// A refused write is tried again after this long.
inline constexpr int kRefusedRetryDelayMs = 1000;

// The current configuration as one read gave it.
struct ConfigReadOutcome
{
    enum class Status {
        Ok,         // bytes hold the record
        Failed,     // no reply, or a refusal (outcome says which)
        NotARecord, // a reply, but shorter than any record of the family
        NoMark,     // a 0x78 reply without the compact record's mark
    };
    Status status = Status::Failed;
    StepOutcome outcome = StepOutcome::Ok; // of the exchanges when Failed
    QByteArray bytes;                      // the reply as received (Ok, NoMark)

    bool Ok() const { return status == Status::Ok; }
};

// Reads the current configuration: command 0x70 on a 0x82; file 590 on a
// 0x78, closed once its header carries the mark (a header without it is
// left as it is, as the device's loader would).
ConfigReadOutcome ReadCurrentConfig(DeviceLink &link);

// The record of a read in the family's layout over base (fields the layout
// does not carry stay as they are in base). False for anything but Ok.
bool RecordOfRead(quint8 deviceType, const ConfigReadOutcome &read, DeviceConfig &base);

struct ConfigWriteRequest
{
    QByteArray record;        // the configuration to write, in the family's layout
    bool writeCurrent = true; // false: only make what the device holds the default
    bool makeDefault = false;
    QString logoName;    // 0x82 default: the logo as the user chose it
    QString logosFolder; // where logos are looked for
};

struct ConfigWriteOutcome
{
    SequenceResult result; // the first failure, or Ok
    bool held = false;     // kept for the next connection to the same device
    bool written = false;  // the device took the record (whatever followed)
    // The device's default was replaced (0x82: its current configuration was
    // copied over it; 0x78: file 595 was written), also when a later step of
    // making it the default failed.
    bool defaultReplaced = false;
    bool madeDefault = false; // every step of making the default was taken
    bool restarting = false;  // a 0x82 made the default and restarts now
    // The last read of the device's configuration the write made, if any.
    bool readBackMade = false;
    ConfigReadOutcome readBack;
};

class ConfigWriter
{
public:
    // Writes what was asked and reads it back; makes it the default when
    // asked. What fails is held and said (status line), as above.
    ConfigWriteOutcome Write(DeviceLink &link, const ConfigWriteRequest &request);

    // After a connection, once the device's configuration was read: a held
    // write meant for another device is dropped; one for this device is
    // written back when read says the configuration cannot be read or a
    // default was being made; a device that took the held record after all
    // is noted so. Otherwise the held write is dropped and the user told.
    ConfigWriteOutcome ResumeAfterConnection(DeviceLink &link, const ConfigReadOutcome &read);

    // A write is held for the device.
    bool Holds() const { return m_held.active; }
    // What is held is dropped (the user wrote something else meanwhile).
    void Forget() { m_held = {}; }

private:
    struct HeldWrite
    {
        bool active = false;
        QByteArray record;
        QByteArray defaultRecord; // 0x78: the default file's bytes, once built
        QString logoChosen;
        QString logosFolder;
        bool writeCurrent = false;
        bool makeDefault = false;
        DeviceIdentity device;
        int retriesLeft = 0;
        bool failedBefore = false; // a failure was reported for it
    };

    enum class Step { Done, Again, Ended };

    ConfigWriteOutcome RunHeld(DeviceLink &link);
    // False when the sequence ends here (no retry left, a lost link, a
    // stop); true when the same bytes are to be tried again now.
    bool HoldAfterFailure(DeviceLink &link, const SequenceResult &failure, const QString &what,
                          ConfigWriteOutcome &outcome);
    Step MakeDefault(DeviceLink &link, ConfigWriteOutcome &outcome);

    HeldWrite m_held;
};
