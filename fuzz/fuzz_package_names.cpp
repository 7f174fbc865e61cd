// Image packages of the 0x82 family, chosen by name from the firmware folder.
//
// Input: a flags byte, then file names, one a line (at most eight; names a
// folder cannot hold are skipped). Each file holds its own name. Flag bit 0
// adds a well-formed package of the release in bit 1..6 whose digest is
// right. Whatever the names, the choice stays in the folder, its release is
// two digits, the image is the chosen file's content, and a damaged package
// gives one message and no image. The package chosen has the highest release
// among the device's names (the first in name order on a tie), and none is
// chosen when no name gives one.
#include "FuzzSupport.h"
#include "firmware/FirmwareCatalogue.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kDevice = QStringLiteral("VX360SDH1");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quint8 *data, size_t size)
{
    if (size == 0)
        return 0;
    const quint8 flags = data[0];
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    QDir scratch(fuzz::ScratchFolder());
    scratch.removeRecursively();
    QDir().mkpath(scratch.path());
    const QString folder = scratch.path() + u'/';

    int names = 0;
    for (const QByteArray &raw : input.split('\n')) {
        if (names == 8)
            break;
        if (raw.isEmpty() || raw.size() > 200 || raw.contains('/') || raw.contains('\0') ||
            raw == "." || raw == "..")
            continue;
        const QString name = QString::fromLatin1(raw);
        if (fuzz::WriteFile(folder + name, raw))
            ++names;
    }
    QByteArray good;
    if (flags & 1) {
        good = "a good image";
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(good, QCryptographicHash::Md5).toHex());
        const int release = 10 + ((flags >> 1) & 0x3F);
        fuzz::WriteFile(folder + kDevice + u'_' + QString::number(release) + u'_' + digest + ".bin",
                        good);
    }

    const int shownBefore = fuzz::Alerts().warnings;
    int release = -1;
    QByteArray image("stale");
    QStringList messages;
    const QString path = FindFirmwarePackage(folder, kDevice, &release, &image, &messages);
    const int warnings = int(messages.size());
    int highest = 0;
    QString first;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (!name.startsWith(kDevice + u'_') ||
            !name.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive))
            continue;
        const int named = ReadDecimal(name.mid(kDevice.size() + 1, 2));
        if (named > highest) {
            highest = named;
            first = folder + name;
        }
    }
    FUZZ_CHECK(path == first, "the package chosen is not the highest release among the names");
    FUZZ_CHECK(fuzz::Alerts().warnings == shownBefore, "a message shown during the search");
    FUZZ_CHECK(release >= 0 && release <= 99, "release beyond two digits");
    FUZZ_CHECK(warnings <= 1, "more than one message for one search");
    if (path.isEmpty()) {
        FUZZ_CHECK(release == 0 && image.isEmpty(), "a release without a package");
        return 0;
    }
    const QFileInfo chosen(path);
    FUZZ_CHECK(chosen.absolutePath() + u'/' == folder, "a package outside the firmware folder");
    FUZZ_CHECK(chosen.fileName().startsWith(kDevice + u'_'), "a package of another device");
    FUZZ_CHECK(chosen.fileName().endsWith(QLatin1String(".bin"), Qt::CaseInsensitive),
               "a package that is no .bin");
    if (release == 0) {
        FUZZ_CHECK(image.isEmpty(), "an image without a release");
        return 0;
    }
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly) && file.readAll() == image, "image is not the file");
    FUZZ_CHECK(warnings == 0, "a message for a package that was taken");
    return 0;
}
