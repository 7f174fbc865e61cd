// The reply reader, fed through a scripted port: whatever arrives, the
// payload stays within its buffer, a refusal leaves the link flag alone, and
// an accepted payload framed again by the device's rules reads back the same.
// The command operations that copy a reply into a caller's buffer keep to
// that buffer's size. The input's first 4,096 bytes, as a payload framed as
// the device frames it, read back exactly; with the check byte changed the
// frame is refused.
#include "FuzzSupport.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const quint8 *data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char *>(data), qsizetype(size));

    const QByteArray given = line.left(kReplyCapacity);
    {
        fuzz::Link framed;
        framed.line->replies = {fuzz::OkReply(given)};
        FUZZ_CHECK(framed.xmit.Transact(kCmdReadConfig, nullptr, 0, 1000),
                   "a good frame was refused");
        FUZZ_CHECK(QByteArray(reinterpret_cast<const char *>(framed.xmit.m_reply),
                              framed.xmit.m_replyLength) == given,
                   "a good frame reads back different");
        fuzz::Link damaged;
        damaged.line->replies = {fuzz::OkReply(given, quint8(1 + size % 255))};
        FUZZ_CHECK(!damaged.xmit.Transact(kCmdReadConfig, nullptr, 0, 1000),
                   "a frame with a changed check byte was taken");
    }

    fuzz::Link rig;
    rig.line->replies = {line};
    const bool ok = rig.xmit.Transact(kCmdReadConfig, nullptr, 0, 1000);
    FUZZ_CHECK(rig.xmit.m_replyLength >= 0 && rig.xmit.m_replyLength <= kReplyCapacity,
               "reply length outside the buffer");
    if (!ok) {
        if (rig.xmit.m_linkError == 0)
            FUZZ_CHECK(rig.xmit.m_replyCode == kReplyRefused, "a failure that is no refusal");
        return 0;
    }
    FUZZ_CHECK(rig.xmit.m_replyCode == kReplyOk, "accepted a reply that is not 0xF0");
    FUZZ_CHECK(rig.xmit.m_linkError == 0, "an accepted reply raised the link error");
    const QByteArray payload(reinterpret_cast<const char *>(rig.xmit.m_reply),
                             rig.xmit.m_replyLength);

    fuzz::Link again;
    again.line->replies = {fuzz::OkReply(payload)};
    FUZZ_CHECK(again.xmit.Transact(kCmdReadConfig, nullptr, 0, 1000), "re-framed reply refused");
    FUZZ_CHECK(QByteArray(reinterpret_cast<const char *>(again.xmit.m_reply),
                          again.xmit.m_replyLength) == payload,
               "re-framed reply reads back different");

    // The same line as the answer to a file read and to an identification,
    // into buffers of exactly the size given (the sanitizer sees a byte more).
    const int small = int(size % 17);
    {
        fuzz::Link file;
        file.line->replies = {line};
        std::vector<quint8> buffer(size_t(small) + 1, 0xA5);
        file.xmit.ReadFileData(quint16(size), buffer.data(), small);
        FUZZ_CHECK(buffer.back() == 0xA5, "file read wrote past its buffer");
    }
    {
        fuzz::Link identity;
        identity.line->replies = {line};
        std::vector<quint8> buffer(size_t(small) + 1, 0xA5);
        identity.xmit.PollIdentity(buffer.data(), small);
        FUZZ_CHECK(buffer.back() == 0xA5, "identification wrote past its buffer");
    }
    return 0;
}
