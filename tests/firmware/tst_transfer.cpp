// Image upload to a 0x82 device and component write and read-back on a 0x78
// device, against vxsim: the exact requests, the progress positions and the
// results.
#include "firmware/FirmwareCatalogue.h"
#include "firmware/FirmwareTransfer.h"
#include "tests/support/FirmwareTestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds the device copy of a length-prefixed component: stored as four bytes, low byte first,
// then the content. stored is separate from content.size() so a row can write a wrong length;
// stored 450 gives C2 01 00 00.
QByteArray LengthInFront(const QByteArray &content, int stored)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((quint32(stored) >> (8 * i)) & 0xFF);
    return out + content;
}

} // namespace

// Each slot starts a simulated device of the given --type, with one --fault pair per fault string,
// then compares the failure text, the recorded requests and what RecordingStatus saw.
class TransferTest : public QObject
{
    Q_OBJECT

private slots:
    void uploadImage_data();
    void uploadImage();
    void writeComponent_data();
    void writeComponent();
    void verifyComponent_data();
    void verifyComponent();
    void missingComponentFileSendsNothing();

private:
    QTemporaryDir m_dir;
};

void TransferTest::uploadImage_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("failure"); // empty: the image was taken whole
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("progress");
    QTest::addColumn<QStringList>("texts");

    const QString upgrade = QStringLiteral("upgrade to release  1.3");
    // Blocks carry at most 2048 bytes, so 5000 splits 2048 + 2048 + 904; progress follows each
    // accepted block, and 100/100 with the writing text comes once the end request goes out.
    QTest::newRow("5000 bytes: 2048, 2048, 904")
        << 5000 << QStringList{} << QString()
        << QStringList{"0xC0 image-begin", "0xC0 image-block 2048 at 0",
                       "0xC0 image-block 2048 at 2048", "0xC0 image-block 904 at 4096",
                       "0xC0 image-end"}
        << QStringList{"2048/5000", "4096/5000", "5000/5000", "100/100"}
        << QStringList{upgrade, "Writing, wait..."};
    // An empty image sends no block and shows no byte progress, only the final 100/100.
    QTest::newRow("empty image: start, then finish")
        << 0 << QStringList{} << QString() << QStringList{"0xC0 image-begin", "0xC0 image-end"}
        << QStringList{"100/100"} << QStringList{upgrade, "Writing, wait..."};
    QTest::newRow("exactly one block")
        << 2048 << QStringList{} << QString()
        << QStringList{"0xC0 image-begin", "0xC0 image-block 2048 at 0", "0xC0 image-end"}
        << QStringList{"2048/2048", "100/100"} << QStringList{upgrade, "Writing, wait..."};
    // The upgrade text is absent here, so it is shown only after the start is accepted, not when
    // the start request goes out.
    QTest::newRow("start refused: nothing else sent")
        << 5000 << QStringList{"refuse@cmd=0xC0/00"} << "the image start was refused"
        << QStringList{"0xC0 image-begin"} << QStringList{} << QStringList{};
    QTest::newRow("start unanswered: nothing else sent")
        << 5000 << QStringList{"silent@cmd=0xC0/00"} << "the image start got no answer"
        << QStringList{"0xC0 image-begin"} << QStringList{} << QStringList{};
    // Frames: 1 identify, 2 start, 3 first block, 4 second block.
    QTest::newRow("second block refused: no third block, no end")
        << 5000 << QStringList{"refuse@frame=4"} << "the block at offset 2048 was refused"
        << QStringList{"0xC0 image-begin", "0xC0 image-block 2048 at 0",
                       "0xC0 image-block 2048 at 2048"}
        << QStringList{"2048/5000"} << QStringList{upgrade};
    // Progress counts only answered, accepted blocks: the first block's refusal leaves the list
    // empty, and the second block's refusal above keeps only 2048/5000.
    QTest::newRow("first block refused once: nothing after it")
        << 5000 << QStringList{"refuse@cmd=0xC0/01,times=1"} << "the block at offset 0 was refused"
        << QStringList{"0xC0 image-begin", "0xC0 image-block 2048 at 0"} << QStringList{}
        << QStringList{upgrade};
    // Frame 5 is the third block: with no answer the upload stops there, and the end is never
    // sent.
    QTest::newRow("last block unanswered: no end")
        << 5000 << QStringList{"silent@frame=5"} << "the block at offset 4096 got no answer"
        << QStringList{"0xC0 image-begin", "0xC0 image-block 2048 at 0",
                       "0xC0 image-block 2048 at 2048", "0xC0 image-block 904 at 4096"}
        << QStringList{"2048/5000", "4096/5000"} << QStringList{upgrade};
    // The end request, its 100/100 and the writing text all went out, yet a refused end still
    // makes the whole upload fail.
    QTest::newRow("end refused: the image was not taken")
        << 5000 << QStringList{"refuse@cmd=0xC0/02"} << "the image end was refused"
        << QStringList{"0xC0 image-begin", "0xC0 image-block 2048 at 0",
                       "0xC0 image-block 2048 at 2048", "0xC0 image-block 904 at 4096",
                       "0xC0 image-end"}
        << QStringList{"2048/5000", "4096/5000", "5000/5000", "100/100"}
        << QStringList{upgrade, "Writing, wait..."};
}

void TransferTest::uploadImage()
{
    QFETCH(int, size);
    QFETCH(QStringList, faults);
    QFETCH(QString, failure);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, progress);
    QFETCH(QStringList, texts);

    QStringList arguments{"--type", "0x82"};
    for (const QString &f : faults)
        arguments << "--fault" << f;
    fwtest::Device device;
    QVERIFY(device.Start(arguments));
    fwtest::RecordingStatus status;
    QStringList watchEvents;
    const QByteArray image = fwtest::Pattern(size);

    const SequenceResult result =
        UploadImage(device.xmit, reinterpret_cast<const quint8 *>(image.constData()), size, 13,
                    [&](bool writing) { watchEvents << (writing ? "writing" : "ended"); });

    QCOMPARE(DescribeFailure(result), failure);
    // Ok() and an empty description must agree, so a success never carries a failure text.
    QCOMPARE(result.Ok(), failure.isEmpty());
    QCOMPARE(device.Requests(), requests);
    QCOMPARE(status.progress, progress);
    QCOMPARE(status.Texts(), texts);
    // Every status text of an upload is shown for 10000 ms and without waiting.
    for (const fwtest::StatusEvent &e : status.shows) {
        QCOMPARE(e.durationMs, 10000);
        QVERIFY(!e.wait);
    }
    // The watch is told for the whole upload, however it ends.
    QCOMPARE(watchEvents, (QStringList{"writing", "ended"}));

    // Only the whole 5000-byte success is checked byte for byte, since it is the one row whose
    // three blocks all land.
    if (size == 5000 && failure.isEmpty()) {
        // Offsets high byte first: 00 00 00, 00 08 00, 00 10 00.
        const QStringList hex = device.RequestHex();
        QCOMPARE(hex.size(), 5);
        // hex[0] is the start request; each block is checked only up to its offset bytes, and its
        // payload is not compared here.
        QVERIFY(hex[1].startsWith(QLatin1String("02 C8 08 04 01 00 00 00 ")));
        QVERIFY(hex[2].startsWith(QLatin1String("02 C8 08 04 01 00 08 00 ")));
        QVERIFY(hex[3].startsWith(QLatin1String("02 C8 03 8C 01 00 10 00 ")));
        // The simulator's saved image equals the source, so each block was placed at its offset.
        QCOMPARE(device.sim.StateFile(QStringLiteral("image.bin")), image);
    }
}

void TransferTest::writeComponent_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("lengthPrefix");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("failure"); // empty: written
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("progress"); // ends at the whole size

    // Pieces carry at most 200 bytes: 450 is 200 + 200 + 50. The 4-byte length write comes first
    // and is left out of the progress, whose total stays 450.
    QTest::newRow("450 bytes with the length in front")
        << 450 << true << QStringList{} << QString()
        << QStringList{"0xC0 open-write 701", "0xC0 write 4",  "0xC0 write 200",
                       "0xC0 write 200",      "0xC0 write 50", "0xC0 close"}
        << QStringList{"200/450", "400/450", "450/450"};
    QTest::newRow("450 bytes without")
        << 450 << false << QStringList{} << QString()
        << QStringList{"0xC0 open-write 701", "0xC0 write 200", "0xC0 write 200", "0xC0 write 50",
                       "0xC0 close"}
        << QStringList{"200/450", "400/450", "450/450"};
    // With nothing to send, the length of 0 is still written, and no progress appears.
    QTest::newRow("empty component with the length in front")
        << 0 << true << QStringList{} << QString()
        << QStringList{"0xC0 open-write 701", "0xC0 write 4", "0xC0 close"} << QStringList{};
    // A refused open leaves nothing open, so no close follows.
    QTest::newRow("open refused: no close")
        << 450 << true << QStringList{"refuse@cmd=0xC0/00"} << "the opening of file 701 was refused"
        << QStringList{"0xC0 open-write 701"} << QStringList{};
    // Frames: 1 identify, 2 open, 3 length, 4 first piece, 5 second piece.
    QTest::newRow("second piece refused: stop, close")
        << 450 << true << QStringList{"refuse@frame=5"}
        << "the write of file 701 at offset 200 was refused"
        << QStringList{"0xC0 open-write 701", "0xC0 write 4", "0xC0 write 200", "0xC0 write 200",
                       "0xC0 close"}
        << QStringList{"200/450"};
    // A piece that gets no answer may or may not have landed: nothing more
    // goes out on that link, not even the close.
    QTest::newRow("second piece unanswered: stop, no close")
        << 450 << true << QStringList{"silent@frame=5"}
        << "the write of file 701 at offset 200 got no answer"
        << QStringList{"0xC0 open-write 701", "0xC0 write 4", "0xC0 write 200", "0xC0 write 200"}
        << QStringList{"200/450"};
    // Frame 3 is the length write; no answer stops everything, as for an unanswered piece.
    QTest::newRow("length unanswered: no piece, no close")
        << 450 << true << QStringList{"silent@frame=3"} << "the length of file 701 got no answer"
        << QStringList{"0xC0 open-write 701", "0xC0 write 4"} << QStringList{};
    // Without its length the device file is no copy of the component.
    QTest::newRow("length refused: no piece, close")
        << 450 << true << QStringList{"refuse@frame=3"} << "the length of file 701 was refused"
        << QStringList{"0xC0 open-write 701", "0xC0 write 4", "0xC0 close"} << QStringList{};
    // Every piece is acknowledged and progress reaches 450/450, yet a refused close still fails
    // the write.
    QTest::newRow("close refused: not written")
        << 450 << false << QStringList{"refuse@cmd=0xC0/02"}
        << "the closing of file 701 was refused"
        << QStringList{"0xC0 open-write 701", "0xC0 write 200", "0xC0 write 200", "0xC0 write 50",
                       "0xC0 close"}
        << QStringList{"200/450", "400/450", "450/450"};
}

void TransferTest::writeComponent()
{
    QFETCH(int, size);
    QFETCH(bool, lengthPrefix);
    QFETCH(QStringList, faults);
    QFETCH(QString, failure);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, progress);

    const QByteArray content = fwtest::Pattern(size, 5);
    const QString path = m_dir.filePath(QStringLiteral("component.bin"));
    QVERIFY(fwtest::WriteFile(path, content));
    QStringList arguments{"--type", "0x78"};
    for (const QString &f : faults)
        arguments << "--fault" << f;
    fwtest::Device device;
    QVERIFY(device.Start(arguments));
    fwtest::RecordingStatus status;

    // 701 is the device file number: it appears in every failure text and names files/701.bin in
    // the simulator.
    const SequenceResult result = WriteComponent(device.xmit, path, 701, lengthPrefix);
    QCOMPARE(DescribeFailure(result), failure);
    QCOMPARE(result.Ok(), failure.isEmpty());
    QCOMPARE(device.Requests(), requests);
    QCOMPARE(status.progress, progress);
    // Component writes show no status text at all, unlike the image upload.
    QCOMPARE(status.Texts(), QStringList());
    if (result.Ok()) {
        const QByteArray stored = device.sim.StateFile(QStringLiteral("files/701.bin"));
        // The device file must be the exact content, with the four-byte length in front when
        // lengthPrefix is set.
        QCOMPARE(stored, lengthPrefix ? LengthInFront(content, size) : content);
        if (size == 450 && lengthPrefix)
            QVERIFY(device.RequestHex()[1].startsWith(QLatin1String("02 C4 05 04 C2 01 00 00 ")));
    }
}

void TransferTest::verifyComponent_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("lengthPrefix");
    QTest::addColumn<QByteArray>("deviceFile"); // "=" the right content
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("failure"); // empty: the copy matches
    QTest::addColumn<QStringList>("requests");

    // One text covers every mismatch as well as a refused request; only a read with no answer gets
    // its own text.
    const QString differs = QStringLiteral("the read-back of file 701 was refused");
    // The full request sequence for 450 bytes with the prefix, used by rows whose comparison runs
    // to the end.
    const QStringList all{"0xC0 open-read 701", "0xC0 read 4",  "0xC0 read 200",
                          "0xC0 read 200",      "0xC0 read 50", "0xC0 close"};
    QTest::newRow("450 bytes with the length in front")
        << 450 << true << QByteArray("=") << QStringList{} << QString() << all;
    QTest::newRow("450 bytes without")
        << 450 << false << QByteArray("=") << QStringList{} << QString()
        << QStringList{"0xC0 open-read 701", "0xC0 read 200", "0xC0 read 200", "0xC0 read 50",
                       "0xC0 close"};
    QTest::newRow("empty component, stored length 0")
        << 0 << true << QByteArray("=") << QStringList{} << QString()
        << QStringList{"0xC0 open-read 701", "0xC0 read 4", "0xC0 close"};
    // The stored length is compared before any data is read; a mismatch ends the check without a
    // close.
    QTest::newRow("stored length one short: fails before any data")
        << 450 << true << QByteArray("short") << QStringList{} << differs
        << QStringList{"0xC0 open-read 701", "0xC0 read 4"};
    QTest::newRow("last byte differs: fails after the last piece")
        << 450 << true << QByteArray("last") << QStringList{} << differs << all;
    // Reading stops at the first piece that differs, and the file is then closed.
    QTest::newRow("first byte differs: fails at the first piece")
        << 450 << true << QByteArray("first") << QStringList{} << differs
        << QStringList{"0xC0 open-read 701", "0xC0 read 4", "0xC0 read 200", "0xC0 close"};
    // The device file holds 449 bytes: all three reads go out, and the short last piece is the
    // difference.
    QTest::newRow("device file shorter than the component")
        << 450 << false << QByteArray("truncated") << QStringList{} << differs
        << QStringList{"0xC0 open-read 701", "0xC0 read 200", "0xC0 read 200", "0xC0 read 50",
                       "0xC0 close"};
    // A refused open ends the check at once with the mismatch text, and nothing is closed.
    QTest::newRow("open refused") << 450 << true << QByteArray("=")
                                  << QStringList{"refuse@cmd=0xC0/01"} << differs
                                  << QStringList{"0xC0 open-read 701"};
    // Frames: 1 identify, 2 open, 3 length, 4 first piece.
    QTest::newRow("a refused read is a difference, never a match")
        << 450 << true << QByteArray("=") << QStringList{"refuse@frame=4"} << differs
        << QStringList{"0xC0 open-read 701", "0xC0 read 4", "0xC0 read 200", "0xC0 close"};
    QTest::newRow("a read unanswered: stop, no close")
        << 450 << true << QByteArray("=") << QStringList{"silent@frame=4"}
        << "the read-back of file 701 got no answer"
        << QStringList{"0xC0 open-read 701", "0xC0 read 4", "0xC0 read 200"};
    // Even an empty component fails if its length can't be read; a refusal is never taken as a
    // match.
    QTest::newRow("a refused length read is a difference")
        << 0 << true << QByteArray("=") << QStringList{"refuse@frame=3"} << differs
        << QStringList{"0xC0 open-read 701", "0xC0 read 4"};
    // All data matched, but the refused close turns the result into the mismatch text.
    QTest::newRow("a refused close after a match is no match")
        << 450 << true << QByteArray("=") << QStringList{"refuse@cmd=0xC0/02"} << differs << all;
}

void TransferTest::verifyComponent()
{
    QFETCH(int, size);
    QFETCH(bool, lengthPrefix);
    QFETCH(QByteArray, deviceFile);
    QFETCH(QStringList, faults);
    QFETCH(QString, failure);
    QFETCH(QStringList, requests);

    const QByteArray content = fwtest::Pattern(size, 9);
    const QString path = m_dir.filePath(QStringLiteral("verify.bin"));
    QVERIFY(fwtest::WriteFile(path, content));

    QByteArray stored = lengthPrefix ? LengthInFront(content, size) : content;
    if (deviceFile == "short") {
        // A length of size - 1, 449 for 450 bytes, ahead of the unchanged content.
        stored = LengthInFront(content, size - 1);
    } else if (deviceFile == "last") {
        // Flips the lowest bit of the final byte, so only the last piece differs.
        stored[stored.size() - 1] = char(stored.at(stored.size() - 1) ^ 0x01);
    } else if (deviceFile == "first") {
        // Flips the top bit of the first content byte: index 4 past the prefix, or 0 without one.
        stored[lengthPrefix ? 4 : 0] = char(stored.at(lengthPrefix ? 4 : 0) ^ 0x80);
    } else if (deviceFile == "truncated") {
        // Drops one byte, leaving a device file one shorter than the component.
        stored.chop(1);
    }
    QStringList arguments{"--type", "0x78"};
    for (const QString &f : faults)
        arguments << "--fault" << f;
    fwtest::Device device;
    QVERIFY(device.Start(arguments, {{QStringLiteral("files/701.bin"), stored}}));
    fwtest::RecordingStatus status;

    const SequenceResult result = VerifyComponent(device.xmit, path, 701, lengthPrefix);
    QCOMPARE(DescribeFailure(result), failure);
    QCOMPARE(result.Ok(), failure.isEmpty());
    QCOMPARE(device.Requests(), requests);
    // A close as the last request marks rows where the file was opened and later closed; only
    // those show the clearing text.
    const bool reachedTheEnd = requests.last() == QLatin1String("0xC0 close");
    // The "verifying..." text is cleared once the comparison is over.
    if (reachedTheEnd) {
        // That clearing is a single empty text with a 1 ms duration; rows stopping before a close
        // show no text.
        QCOMPARE(status.Texts(), QStringList{QString()});
        QCOMPARE(status.shows[0].durationMs, 1);
    } else {
        QCOMPARE(status.Texts(), QStringList());
    }
    // The bar moves for each piece that matched, and a whole match fills it.
    if (size == 450 && reachedTheEnd) {
        const QStringList expected{"200/450", "400/450", "450/450"};
        if (result.Ok())
            QCOMPARE(status.progress, expected);
        else
            QCOMPARE(status.progress, expected.mid(0, status.progress.size()));
    }
}

// A component file that can't be read fails before the device hears anything, for writing and for
// verifying alike.
void TransferTest::missingComponentFileSendsNothing()
{
    fwtest::Device device;
    QVERIFY(device.Start({"--type", "0x78"}));
    const QString missing = m_dir.filePath(QStringLiteral("missing.bin"));
    // The failure names the file by its bare name, not the full temporary path.
    QCOMPARE(DescribeFailure(WriteComponent(device.xmit, missing, 701, true)),
             QStringLiteral("the component file missing.bin was refused"));
    QVERIFY(!VerifyComponent(device.xmit, missing, 701, true).Ok());
    QCOMPARE(device.Requests(), QStringList());
}

QTEST_GUILESS_MAIN(TransferTest)
#include "tst_transfer.moc"
