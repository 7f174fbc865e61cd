// The command operations: exact requests on the line, what they keep from
// the replies, and the bounds of their buffers.
#include "link/DeviceLink.h"
#include "link/Exchange.h"
#include "tests/support/FakeSerialPort.h"

#include <QtTest>
#include <thread>

namespace {

// Selects which DeviceLink operation a requests row runs.
enum class Op { RunCommandLine, OpenDeviceFile, SendImageBlock, ReadFileData, WriteFileData, Poll };

} // namespace

class CommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void requests_data();
    void requests();
    void outcomeOfOneExchange_data();
    void outcomeOfOneExchange();
    void textBuffersAreBounded_data();
    void textBuffersAreBounded();
    void toDeviceTextRefusesASmallBuffer();
    void textsTheDeviceCannotHoldAreNotSent_data();
    void textsTheDeviceCannotHoldAreNotSent();
    void readFileDataKeepsToWhatAReplyHolds_data();
    void readFileDataKeepsToWhatAReplyHolds();
    void pollIdentityStoresTheIdentity();
    void pollIdentityCopiesNoMoreThanTheBuffer();
    void pollIdentityOfAForeignDeviceCopiesNothing();
    void readFileDataKeepsToTheDestination();
    void readFileDataFailureLeavesTheDestination();
};

void CommandsTest::outcomeOfOneExchange_data()
{
    QTest::addColumn<QByteArray>("reply");
    // A positive value starts a thread that requests the stop after that many milliseconds.
    QTest::addColumn<int>("stopAfterMs"); // -1: no stop; 0: before the request
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<int>("linkError");

    const QByteArray ok = FakeLine::okReply(FakeLine::hex("00"));
    // A reply frame that is not an ok reply, so the exchange ends Refused without raising the link
    // error.
    const QByteArray refused = FakeLine::hex("02E0E0");
    QTest::newRow("taken") << ok << -1 << int(StepOutcome::Ok) << true << 0;
    QTest::newRow("refused") << refused << -1 << int(StepOutcome::Refused) << true << 0;
    // No bytes arrive, so the exchange waits out its time-out, fails, and sets m_linkError to 1.
    QTest::newRow("silence") << QByteArray() << -1 << int(StepOutcome::LinkFailed) << true << 1;
    // A stop is neither a refusal nor a lost link.
    QTest::newRow("stopped before the request")
        << ok << 0 << int(StepOutcome::Stopped) << false << 0;
    // The request is written, no reply comes, and the stop arrives 50 ms later.
    QTest::newRow("stopped while the reply is awaited")
        << QByteArray() << 50 << int(StepOutcome::Stopped) << true << 0;
}

void CommandsTest::outcomeOfOneExchange()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, stopAfterMs);
    QFETCH(int, outcome);
    QFETCH(bool, sent);
    QFETCH(int, linkError);

    FakeLink rig;
    rig.line->replies = {reply};
    if (stopAfterMs == 0)
        rig.xmit.RequestStop();
    std::thread stopper;
    if (stopAfterMs > 0) {
        // The thread holds rig by reference; it is joined before any check, so it never outlives
        // rig.
        stopper = std::thread([&rig, stopAfterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
            rig.xmit.RequestStop();
        });
    }
    QElapsedTimer clock;
    clock.start();
    // No payload and a 5000 ms time-out, longer than the 4000 ms bound checked below.
    const StepOutcome got = Exchange(rig.xmit, kCmdIdentify, nullptr, 0, 5000);
    if (stopper.joinable())
        stopper.join();
    QCOMPARE(int(got), outcome);
    QCOMPARE(!rig.line->written.isEmpty(), sent);
    // m_framesSent counts the frames written: 1 whenever the request went out.
    QCOMPARE(rig.xmit.m_framesSent, quint64(sent ? 1 : 0));
    QCOMPARE(int(rig.xmit.m_linkError), linkError);
    // A stop cuts the wait short; it does not sit out the time-out.
    if (stopAfterMs >= 0)
        QVERIFY(clock.elapsed() < 4000);
}

void CommandsTest::requests_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("sync") << int(Op::RunCommandLine) << "sync"
                          << FakeLine::hex("02840573796E630086");
    QTest::newRow("logo path: 15 payload bytes")
        << int(Op::OpenDeviceFile) << "/mnt/logo.dg1"
        << FakeLine::hex("02A40F002F6D6E742F6C6F676F2E64673100CB");
    // The expected bytes are split over two literals for layout only; they form one frame.
    QTest::newRow("characters up to U+00FF travel as their one byte")
        << int(Op::RunCommandLine) << QString("a") + QChar(0x00FF)
        << FakeLine::hex("028361FF"
                         "001D");
    QTest::newRow("image block at 01 23 45")
        << int(Op::SendImageBlock) << QString() << FakeLine::hex("02C40601012345AABBB5");
    QTest::newRow("read 256 bytes")
        << int(Op::ReadFileData) << QString() << FakeLine::hex("02C3030001C1");
    QTest::newRow("write two bytes")
        << int(Op::WriteFileData) << QString() << FakeLine::hex("02C304010202C4");
    QTest::newRow("identity poll") << int(Op::Poll) << QString() << FakeLine::hex("021010");
}

void CommandsTest::requests()
{
    QFETCH(int, op);
    QFETCH(QString, text);
    QFETCH(QByteArray, line);

    FakeLink rig;
    // One empty ok reply lets each operation finish; only the written bytes are compared, not the
    // return value.
    rig.line->replies = {FakeLine::okReply(QByteArray())};
    const quint8 two[2] = {0xAA, 0xBB};
    const quint8 small[2] = {0x01, 0x02};
    // 300 bytes of room, more than the 256 requested.
    quint8 destination[300] = {};
    switch (static_cast<Op>(op)) {
    case Op::RunCommandLine:
        rig.xmit.RunCommandLine(text);
        break;
    case Op::OpenDeviceFile:
        rig.xmit.OpenDeviceFile(text);
        break;
    case Op::SendImageBlock:
        rig.xmit.SendImageBlock(0x012345, two, 2);
        break;
    case Op::ReadFileData:
        rig.xmit.ReadFileData(256, destination, sizeof destination);
        break;
    case Op::WriteFileData:
        rig.xmit.WriteFileData(small, 2);
        break;
    case Op::Poll:
        rig.xmit.PollIdentity();
        break;
    }
    // Both sides are compared as spaced hex, so a mismatch shows up byte by byte.
    QCOMPARE(rig.line->written.toHex(' '), line.toHex(' '));
}

void CommandsTest::textBuffersAreBounded_data()
{
    // true runs OpenDeviceFile, false runs RunCommandLine.
    QTest::addColumn<bool>("path");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("sent");

    // Command line: text and its zero in 256 bytes.
    QTest::newRow("command line of 255 fits") << false << 255 << true;
    QTest::newRow("command line of 256 refused") << false << 256 << false;
    QTest::newRow("command line of 5000 refused") << false << 5000 << false;
    // Path: sub-command byte, path and zero in 256 bytes.
    QTest::newRow("path of 254 fits") << true << 254 << true;
    QTest::newRow("path of 255 refused") << true << 255 << false;
}

void CommandsTest::textBuffersAreBounded()
{
    QFETCH(bool, path);
    QFETCH(int, length);
    QFETCH(bool, sent);

    FakeLink rig;
    rig.line->replies = {FakeLine::okReply(QByteArray())};
    const QString text(length, QChar('x'));
    const bool ok = path ? rig.xmit.OpenDeviceFile(text) : rig.xmit.RunCommandLine(text);
    QCOMPARE(ok, sent);
    QCOMPARE(!rig.line->written.isEmpty(), sent);
    // A text that does not fit is not the link's fault.
    QCOMPARE(rig.xmit.m_linkError, 0);
    // For example, a command line of 255 gives 1 + 3 + 255 + 1 + 1 = 261 bytes, and a path of 254
    // gives 1 + 3 + 254 + 2 + 1 = 261.
    if (sent) // header, two length bytes, the payload and the check
        QCOMPARE(rig.line->written.size(), 1 + 3 + length + (path ? 2 : 1) + 1);
}

// ToDeviceText needs room for the text plus a zero. "abcde" in 5 bytes returns -1 and leaves the
// buffer alone; "abcd" returns 5, a count that includes the zero.
void CommandsTest::toDeviceTextRefusesASmallBuffer()
{
    quint8 buffer[5];
    std::memset(buffer, 0xEE, sizeof buffer);
    QCOMPARE(DeviceLink::ToDeviceText("abcde", buffer, 5), -1);
    QCOMPARE(buffer[0], quint8(0xEE));
    QCOMPARE(DeviceLink::ToDeviceText("abcd", buffer, 5), 5);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 5), QByteArray("abcd", 5));
}

void CommandsTest::textsTheDeviceCannotHoldAreNotSent_data()
{
    QTest::addColumn<bool>("path");
    QTest::addColumn<QString>("text");

    // Keeping the low byte would turn these into a cut text (U+4E00 gives a
    // zero byte) or into another letter ("ł" U+0142 gives "B").
    QTest::newRow("U+4E00 inside a path") << true << QString("/mnt/a") + QChar(0x4E00) + "b.dg1";
    QTest::newRow("Polish l with stroke in a command line")
        << false << QString("cp /a/") + QChar(0x0142) + " /b";
    // U+0100 is the first character that does not fit in one byte.
    QTest::newRow("U+0100, just above the byte range") << false << QString(QChar(0x0100));
    // In QString this character becomes two UTF-16 units, both above U+00FF.
    QTest::newRow("character outside the basic plane")
        << true << QString::fromUtf8("/mnt/\xF0\x9F\x93\xBA.dg1");
}

void CommandsTest::textsTheDeviceCannotHoldAreNotSent()
{
    QFETCH(bool, path);
    QFETCH(QString, text);

    quint8 buffer[kTextBufferSize];
    std::memset(buffer, 0xEE, sizeof buffer);
    // buffer[0] keeps 0xEE, so even the characters before the bad one are not written.
    QCOMPARE(DeviceLink::ToDeviceText(text, buffer, kTextBufferSize), -1);
    QCOMPARE(buffer[0], quint8(0xEE));

    FakeLink rig;
    rig.line->replies = {FakeLine::okReply(QByteArray())};
    // The operation returns false, nothing reaches the line, and the link error stays 0.
    QVERIFY(!(path ? rig.xmit.OpenDeviceFile(text) : rig.xmit.RunCommandLine(text)));
    QVERIFY(rig.line->written.isEmpty());
    QCOMPARE(rig.xmit.m_linkError, 0);
}

void CommandsTest::readFileDataKeepsToWhatAReplyHolds_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("line"); // empty: refused without sending

    // 4096 bytes is sent as a normal request, while 4097 and 65535 are refused before anything is
    // written.
    QTest::newRow("4096, a full reply") << 4096 << FakeLine::hex("02C3030010D0");
    QTest::newRow("4097, one more than a reply holds") << 4097 << QByteArray();
    QTest::newRow("65535") << 65535 << QByteArray();
}

void CommandsTest::readFileDataKeepsToWhatAReplyHolds()
{
    QFETCH(int, count);
    QFETCH(QByteArray, line);

    FakeLink rig;
    // The queued reply holds at most kReplyCapacity bytes of 0x41, so the accepted case has data
    // to copy.
    rig.line->replies = {FakeLine::okReply(QByteArray(qMin(count, kReplyCapacity), '\x41'))};
    std::vector<quint8> destination(static_cast<size_t>(count), 0xEE);
    const bool ok = rig.xmit.ReadFileData(static_cast<quint16>(count), destination.data(), count);
    QCOMPARE(ok, !line.isEmpty());
    QCOMPARE(rig.line->written, line);
    // Asking for too much is the caller's mistake, not the link's.
    QCOMPARE(rig.xmit.m_linkError, 0);
    // The destination changes only when the read succeeds.
    QCOMPARE(destination[0], quint8(ok ? 0x41 : 0xEE));
}

// Reply 78 17 02 01: the first byte sets m_deviceType, the second is the software that is
// returned, for this type the fourth is the hardware, and the buffer receives the reply bytes, as
// buffer[2] = 2 shows.
void CommandsTest::pollIdentityStoresTheIdentity()
{
    FakeLink rig;
    rig.line->replies = {FakeLine::okReply(FakeLine::hex("78170201"))};
    quint8 buffer[8] = {};
    QCOMPARE(rig.xmit.PollIdentity(buffer, sizeof buffer), quint8(0x17));
    QCOMPARE(rig.xmit.m_deviceType, quint8(0x78));
    QCOMPARE(rig.xmit.m_software, quint8(0x17));
    QCOMPARE(rig.xmit.m_hardware, quint8(1));
    QCOMPARE(buffer[2], quint8(2));
}

// A 13-byte identity payload with a limit of 8: bytes 0–7 are copied, and bytes 8 and 9 keep 0xEE.
void CommandsTest::pollIdentityCopiesNoMoreThanTheBuffer()
{
    FakeLink rig;
    rig.line->replies = {FakeLine::okReply(FakeLine::hex("7817020101010101"
                                                         "0101010101"))};
    quint8 buffer[10];
    std::memset(buffer, 0xEE, sizeof buffer);
    QCOMPARE(rig.xmit.PollIdentity(buffer, 8), quint8(0x17));
    QCOMPARE(buffer[7], quint8(0x01));
    QCOMPARE(buffer[8], quint8(0xEE));
    QCOMPARE(buffer[9], quint8(0xEE));
}

// m_deviceType is preset to 0x82. A reply whose first byte is 0x55 returns 0, copies nothing, and
// leaves the preset type alone.
void CommandsTest::pollIdentityOfAForeignDeviceCopiesNothing()
{
    FakeLink rig;
    rig.xmit.m_deviceType = 0x82;
    rig.line->replies = {FakeLine::okReply(FakeLine::hex("551701"))};
    quint8 buffer[8];
    std::memset(buffer, 0xEE, sizeof buffer);
    QCOMPARE(rig.xmit.PollIdentity(buffer, sizeof buffer), quint8(0));
    QCOMPARE(buffer[0], quint8(0xEE));
    QCOMPARE(rig.xmit.m_deviceType, quint8(0x82));
}

// The reply carries 300 bytes but the limit is 200. The call still succeeds and m_replyLength
// records 300, while only 200 bytes are copied; the 10 spare bytes show nothing more is written.
void CommandsTest::readFileDataKeepsToTheDestination()
{
    FakeLink rig;
    rig.line->replies = {FakeLine::okReply(QByteArray(300, '\x41'))};
    quint8 destination[210];
    std::memset(destination, 0xEE, sizeof destination);
    QVERIFY(rig.xmit.ReadFileData(300, destination, 200));
    QCOMPARE(rig.xmit.m_replyLength, 300);
    QCOMPARE(destination[199], quint8(0x41));
    QCOMPARE(destination[200], quint8(0xEE));
}

// A refusal reply returns false and leaves the destination alone, and since it is an answer, the
// link error stays 0.
void CommandsTest::readFileDataFailureLeavesTheDestination()
{
    FakeLink rig;
    rig.line->replies = {FakeLine::hex("02E0E0")};
    quint8 destination[4] = {9, 9, 9, 9};
    QVERIFY(!rig.xmit.ReadFileData(4, destination, sizeof destination));
    QCOMPARE(destination[0], quint8(9));
    QCOMPARE(rig.xmit.m_linkError, 0);
}

QTEST_GUILESS_MAIN(CommandsTest)
#include "tst_commands.moc"
