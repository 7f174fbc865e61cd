#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class DeviceLink;

// Largest image the 24-bit block offsets can address.
inline constexpr qint64 kMaxImageSize = qint64(1) << 24;
// Start of a device file read to decide whether a component is current.
inline constexpr int kHeaderBufferSize = 512;
inline constexpr int kMaxComponents = 5;

// One line of firmware.cfg.
struct ComponentEntry
{
    QString file;
    QString name;
    QString digest; // uppercase
    qint32 fileNumber = 0;
    qint32 identityOffset = 0;
    quint8 identityLength = 0;
    qint32 versionOffset = 0;
    qint32 identityValue = 0;
    quint8 release = 0;
    quint8 needsWrite = 0;
    quint8 lengthPrefix = 0;
    // The line asks for more than the header buffer holds, or names a file
    // outside the hardware folder: never read from the device nor written,
    // not even by a reload.
    quint8 refused = 0;
    // The component file matched its digest and the start of its device
    // file was asked for.
    quint8 checked = 0;
};

struct ComponentList
{
    int count = 0;
    ComponentEntry entries[kMaxComponents];
};

// The decimal whole number at the front of text: blanks skipped, an optional
// sign, digits up to the first non-digit; 0 without digits.
qint32 ReadDecimal(const QString &text);

// Hardware folder of a device of that hardware: firmwareFolder + "H<hw>/"
// (firmwareFolder ends with '/').
QString FirmwareFolderForHardware(const QString &firmwareFolder, quint8 hardware);

// Newest image package for deviceName in firmwareFolder. Gives its release
// (0: no usable package) and, when the package could be read, its bytes.
// A damaged package (release 99 excepted) or one too large to send is not
// used, and the reason goes into warnings, naming the file; nothing is shown
// and nothing waits. Result: the newest package's path; empty when the folder
// holds no package for deviceName at all.
QString FindFirmwarePackage(const QString &firmwareFolder, const QString &deviceName, int *release,
                            QByteArray *image, QStringList *warnings);

// Fills list from the hardware folder's firmware.cfg (checked against
// extension.bin) and reads the start of each component's device file to mark
// the foreign or older ones. Digests are always checked: a list or a
// component file that does not match is never read from nor written, and the
// mismatch goes into warnings, naming the file. Beeps and shows
// "Configuration Error" for 3 s when anything in the catalogue was wrong;
// false then. Stops at the first exchange that gets no good reply (m_linkError
// raised) or that a stop cut short: nothing more is sent, later entries stay
// unmarked, nothing is shown, false.
bool LoadComponentList(DeviceLink &link, const QString &listPath, const QString &digestPath,
                       ComponentList &list, QStringList *warnings = nullptr);

// The text of a digest mismatch: "MD5 Error: <file>: ...", with both digests.
QString Md5ErrorText(const QString &fileName, const QString &actual, const QString &expected,
                     const QString &expectedFrom);

// One line of firmware.cfg as an entry (needsWrite 0). Exposed for tests.
ComponentEntry ParseComponentLine(const QString &line);
