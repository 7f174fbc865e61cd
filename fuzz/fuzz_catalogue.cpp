// The component list of the 0x78 family: firmware.cfg with its digest line in
// extension.bin, and the start of each component's device file.
//
// Input: a flags byte, a byte setting the length of the device's header
// reply, then the bytes of firmware.cfg. Flags: bit 0 is unused (digests are
// always checked); bit 1 writes the list's true digest into
// extension.bin (bit 2: in small letters), else extension.bin holds the
// list's own first bytes. The device answers every header read with the
// list's bytes, repeated to the length asked by the second byte. A component
// read from the device is marked for writing exactly when that header says
// its copy is not current; a refused one never is.
// Bit 3: one exchange (bits 5-7: which, counted from the first) is refused
// (bit 4 clear) or gets no answer (bit 4 set). A refused header read leaves
// nothing to compare, so the copy is judged as an empty header; a silence
// ends the list there: nothing more is sent, the component it cut is not
// marked, later ones are not read, and the list says it failed.
#include "FuzzSupport.h"
#include "common/Md5.h"
#include "firmware/FirmwareCatalogue.h"

namespace {

bool LeavesFolder(const QString &name)
{
    return name.contains(u'/') || name.contains(u'\\') || name == QLatin1String("..") ||
           name == QLatin1String(".");
}

// Whether the device's copy of a component read as served is not current:
// the header served is shorter than the bytes the line compares, its
// identity differs, or the line's release is above the header's.
bool NeedsWrite(const ComponentEntry &e, const QByteArray &served)
{
    const qint64 identityEnd = qint64(e.identityOffset) + e.identityLength;
    const qint64 used =
        qMax<qint64>(e.identityLength ? identityEnd : 0, e.release ? e.versionOffset + 1 : 0);
    const QByteArray kept = served.left(kHeaderBufferSize);
    if (kept.size() < used)
        return true;
    const auto byteAt = [&kept](qint64 at) {
        return at < kept.size() ? quint8(kept.at(qsizetype(at))) : quint8(0);
    };
    if (e.identityLength != 0) {
        quint32 value = 0;
        for (int k = 0; k < e.identityLength; ++k)
            value = value * 256 + byteAt(e.identityOffset + k);
        if (qint32(value) != e.identityValue)
            return true;
    }
    return e.release > byteAt(e.versionOffset);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quint8 *data, size_t size)
{
    if (size < 2)
        return 0;
    const quint8 flags = data[0];
    const int headerSize = data[1] * 3;
    const QByteArray cfg(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    const QString folder = fuzz::ScratchFolder();
    const QString cfgPath = folder + QStringLiteral("firmware.cfg");
    const QString digestPath = folder + QStringLiteral("extension.bin");
    FUZZ_CHECK(fuzz::WriteFile(cfgPath, cfg), "scratch file");
    QByteArray digestLine = cfg.left(40);
    if (flags & 2) {
        const QString digest = FileFingerprint(cfgPath);
        digestLine = ((flags & 4) ? digest.toLower() : digest).toLatin1() + "\r\nrest\n";
    }
    FUZZ_CHECK(fuzz::WriteFile(digestPath, digestLine), "scratch file");

    QByteArray header;
    while (!cfg.isEmpty() && header.size() < headerSize)
        header += cfg;
    header.truncate(headerSize);
    const int failAt = (flags & 8) ? flags >> 5 : -1;
    const bool silentFailure = (flags & 16) != 0;
    fuzz::Link rig;
    for (int i = 0; i < kMaxComponents; ++i)
        rig.line->replies << fuzz::OkReply({}) << fuzz::OkReply(header) << fuzz::OkReply({});
    if (failAt >= 0)
        rig.line->replies[failAt] = silentFailure ? QByteArray() : fuzz::RefusedReply();

    ComponentList list;
    QStringList warnings;
    const bool loaded = LoadComponentList(rig.xmit, cfgPath, digestPath, list, &warnings);
    const int frames = int(rig.xmit.m_framesSent);
    if (silentFailure && failAt >= 0 && frames > failAt) {
        FUZZ_CHECK(!loaded, "a list read over a silent device said it was whole");
        FUZZ_CHECK(frames == failAt + 1, "frames sent after an exchange got no answer");
    }
    FUZZ_CHECK(list.count >= 0 && list.count <= kMaxComponents, "count out of bounds");
    int taken = 0;
    bool pastSilence = false; // the entries after it were never looked at
    for (int i = 0; i < list.count; ++i) {
        const ComponentEntry &e = list.entries[i];
        FUZZ_CHECK(e.file.size() + e.name.size() + e.digest.size() <= 4096,
                   "fields longer than a line");
        if (pastSilence) {
            FUZZ_CHECK(e.checked == 0 && e.needsWrite == 0,
                       "an entry after the device fell silent was read or marked");
            continue;
        }
        if (LeavesFolder(e.file))
            FUZZ_CHECK(e.refused == 1, "a name outside the folder was taken");
        if (e.refused) {
            FUZZ_CHECK(e.needsWrite == 0, "a refused component marked for writing");
            continue;
        }
        FUZZ_CHECK(qint64(e.identityOffset) + e.identityLength < kHeaderBufferSize + 1 &&
                       e.versionOffset < kHeaderBufferSize,
                   "a component reads past the header buffer");
        // Only a component whose file matches its digest is read from the
        // device. The list names no real file: only a line without a file
        // name and without a digest matches (the folder has no digest).
        const QString actual = FileFingerprint(folder + e.file);
        if (actual == e.digest && (!actual.isEmpty() || e.file.isEmpty())) {
            const int first = 3 * taken; // this component's open
            FUZZ_CHECK(e.checked == 1, "a matching component not read");
            ++taken;
            if (silentFailure && failAt >= first && failAt < first + 3) {
                FUZZ_CHECK(e.needsWrite == 0, "a component cut by a silence marked for writing");
                pastSilence = true;
                continue;
            }
            const bool headerRefused = !silentFailure && failAt == first + 1;
            FUZZ_CHECK(e.needsWrite == NeedsWrite(e, headerRefused ? QByteArray() : header),
                       "needsWrite does not follow the header");
        } else {
            FUZZ_CHECK(e.checked == 0, "a component read against its digest");
        }
    }
    // Open, read, close for each component taken; nothing for the others.
    if (silentFailure && failAt >= 0 && failAt < 3 * taken)
        FUZZ_CHECK(frames == failAt + 1, "exchanges after the device fell silent");
    else
        FUZZ_CHECK(frames == 3 * taken, "exchanges for components not taken");

    // Every line the list reader took parses alone to the same entry.
    const QList<QByteArray> lines = cfg.split('\n');
    for (int i = 0; i < list.count && i < lines.size(); ++i) {
        QByteArray line = lines.at(i).left(4096);
        if (line.endsWith('\r'))
            line.chop(1);
        if (lines.at(i).size() > 4096)
            continue; // cut by the reader
        const ComponentEntry alone = ParseComponentLine(QString::fromLatin1(line));
        FUZZ_CHECK(alone.file == list.entries[i].file && alone.digest == list.entries[i].digest &&
                       alone.fileNumber == list.entries[i].fileNumber &&
                       alone.release == list.entries[i].release,
                   "a line parses differently alone");
    }
    return 0;
}
