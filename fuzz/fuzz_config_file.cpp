// Configuration files: the first byte picks the family, the rest is the file.
// The reader keeps to its bounds and says why it refuses, and its verdict
// follows from the file's size, the family and the compact mark alone; an
// accepted file is parsed in the family's layout and written back as a file
// that reads again as the same record.
#include "RecordCheck.h"
#include "config/ConfigFiles.h"

namespace {

// The verdict from the bytes, said independently of the reader: too long
// for a record; a whole 0x78 record (its mark, and the length its header
// gives is the file's) offered to a 0x82; a 0x82 file shorter than the
// shortest full record; a 0x78 file without the mark; otherwise taken.
ConfigFileRead::Status ExpectedStatus(const QByteArray &bytes, bool compact)
{
    using Status = ConfigFileRead::Status;
    const bool marked = bytes.startsWith("PFZJ");
    if (bytes.size() > kConfigRecordCapacity)
        return Status::TooLong;
    if (!compact && marked && bytes.size() >= kCompactHeaderSize &&
        (quint8(bytes.at(5)) | quint8(bytes.at(6)) << 8) == bytes.size())
        return Status::CompactUnder82;
    if (!compact && bytes.size() < kShortestFullRecord)
        return Status::TooShort;
    if (compact && !marked)
        return Status::NoCompactMagic;
    return Status::Ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quint8 *data, size_t size)
{
    if (size == 0)
        return 0;
    using Status = ConfigFileRead::Status;
    const quint8 type = (data[0] & 1) ? kDeviceType78 : kDeviceType82;
    const bool compact = type == kDeviceType78;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QString path = fuzz::ScratchFolder() + QStringLiteral("config.vxc");
    FUZZ_CHECK(fuzz::WriteFile(path, bytes), "scratch file");

    const ConfigFileRead read = ReadConfigFile(path, type);
    FUZZ_CHECK(read.status == ExpectedStatus(bytes, compact),
               "the verdict does not follow from size, family and mark");
    const bool kept = read.status == Status::Ok || read.status == Status::NoCompactMagic;
    if (bytes.size() > kConfigRecordCapacity)
        FUZZ_CHECK(read.status == Status::TooLong, "a file longer than a record was taken");
    if (!kept) {
        FUZZ_CHECK(read.record.isEmpty(), "a refused file left bytes behind");
        return 0;
    }
    FUZZ_CHECK(read.record.size() == kConfigRecordCapacity, "record buffer of another size");
    FUZZ_CHECK(read.record.left(bytes.size()) == bytes, "the file's bytes changed");
    FUZZ_CHECK(read.record.mid(bytes.size()).count('\0') == kConfigRecordCapacity - bytes.size(),
               "the bytes after a short file are not zero");
    FUZZ_CHECK(compact || bytes.size() >= kShortestFullRecord, "a too short full record taken");
    FUZZ_CHECK((read.status == Status::NoCompactMagic) == (compact && !bytes.startsWith("PFZJ")),
               "magic judged wrongly");
    if (read.status != Status::Ok)
        return 0;

    const RecordBuffer buffer = RecordBufferFrom(read.record);
    fuzz::CheckRecord(buffer, compact);

    // Saved as the program saves it, then loaded again.
    DeviceConfig record = fuzz::KeptRecord();
    const ParseStatus status =
        compact ? ParseCompactLayout(buffer, record) : ParseFullLayout(buffer, record);
    RecordBuffer written{};
    const quint16 length =
        compact ? WriteCompactLayout(record, written) : WriteFullLayout(record, written);
    const QByteArray saved(reinterpret_cast<const char *>(written.data()), length);
    const QString savedPath = fuzz::ScratchFolder() + QStringLiteral("saved.vxc");
    FUZZ_CHECK(SaveFileSafely(savedPath, saved), "saving");
    const ConfigFileRead again = ReadConfigFile(savedPath, type);
    // A full record whose first bytes happen to spell a compact header of its
    // own length cannot be told from one: the reader refuses it under 0x82.
    if (!compact && IsCompactRecord(saved)) {
        FUZZ_CHECK(again.status == Status::CompactUnder82, "look-alike compact record");
        return 0;
    }
    FUZZ_CHECK(again.status == Status::Ok, "a saved file does not load");
    FUZZ_CHECK(again.record.left(length) == saved, "a saved file loads other bytes");
    if (status == ParseStatus::Complete) {
        DeviceConfig reread = fuzz::KeptRecord();
        const RecordBuffer rebuffer = RecordBufferFrom(again.record);
        if (compact)
            ParseCompactLayout(rebuffer, reread);
        else
            ParseFullLayout(rebuffer, reread);
        bool cut = false;
        RecordBuffer scratch{};
        compact ? WriteCompactLayout(record, scratch, &cut)
                : WriteFullLayout(record, scratch, &cut);
        if (!cut)
            FUZZ_CHECK(reread == record, "a saved record loads back different");
    }
    return 0;
}
