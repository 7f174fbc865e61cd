#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are the byte tables of the tests (tests/robust/tst_malformed.cpp,
tests/link/tst_frame_codec.cpp, tests/config/tst_record.cpp,
tests/config/, tests/firmware/) and the records the simulator keeps by
default, in the input format each target describes at its top. Run it
again after changing a target's input format; the fuzzer adds its own finds
to the working corpus in build-fuzz/, never here.
"""
import hashlib
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

# The simulator's default records (vxsim --state): a full record (0x82),
# the same configuration in the compact layout (0x78 file 590) and its I/Q
# table (file 600).
FULL = bytes.fromhex("565853494d00010101903b070002010201000002f41a000100fa205a455048414c494e4b204e455400010000010000010000005a455048414c494e4b00000101010201701701000000000000000000000000006c6f676f2e64673100000000000000000000000000004e657773004576656e696e67206e657773000000000000808080")
COMPACT = bytes.fromhex("50465a4a004c00565853494d0001000100000001da010201020100ff0001010102017017010100fa205a455048414c494e4b005a455048414c494e4b204e45540000028080800100d00e0100")
IQ_IMAGE = bytes.fromhex("50465a4a03da01ed26882752021c2708275a0310271027")
MAGIC = b"PFZJ"


def ok_reply(payload):
    """A good 0xF0 reply frame, escaped as the device sends it."""
    n = len(payload)
    if n <= 3:
        body = bytes([0xF0 | n])
    elif n <= 255:
        body = bytes([0xF4, n])
    else:
        body = bytes([0xF8, n >> 8, n & 0xFF])
    body += payload
    check = 0
    for b in body:
        check ^= b
    body += bytes([check])
    return b"\x02" + body.replace(b"\x02", b"\x02\x02")


def compact_with_reference(length, n):
    return MAGIC + b"\x01" + bytes([length & 0xFF, (length >> 8) & 0xFF]) + b"R" * n


SEEDS = {
    "fuzz_reply": {
        "identify-82": ok_reply(bytes.fromhex("821701")),
        "identify-78": ok_reply(bytes.fromhex("78170001")),
        "empty": ok_reply(b""),
        "refused": bytes.fromhex("02E0E0"),
        "bad-check": bytes.fromhex("02F14100"),
        "start-bytes-in-payload": ok_reply(b"\x02" * 40),
        "255-bytes": ok_reply(b"a" * 255),
        "record-82": ok_reply(FULL),
        "4097-announced-then-good": bytes.fromhex("02F81001") + ok_reply(b"ok"),
        "new-frame-inside-payload": bytes.fromhex("02F4054142") + ok_reply(b"OK"),
        "noise-before": bytes.fromhex("FF0041E0F8") + ok_reply(bytes.fromhex("8205")),
        "length-byte-zero": bytes.fromhex("02F400F4"),
    },
    "fuzz_full_record": {
        "simulator": FULL,
        "empty-texts": bytes(80),
        "record-ends-in-last-byte": b"A" * 4016,
        "compact-read-as-full": COMPACT,
    },
    "fuzz_compact_record": {
        "simulator": COMPACT,
        "magic-only": MAGIC,
        "no-tail": COMPACT[:5] + bytes([len(COMPACT) - 6, 0]) + COMPACT[7:-6],
        "length-65535": compact_with_reference(65535, 0),
        "length-0": compact_with_reference(0, 0),
        "tail-at-the-end": compact_with_reference(4096, 4053),
        # Found by this target: no tail, 65535 MHz; the tail was written
        # back with its 125 kHz steps wrapped.
        "finding-tail-wrapped": bytes.fromhex("50465a4a1900000000000000ffffffffffe9ffffffffffffec"),
    },
    "fuzz_config_file": {
        "full-82": b"\x00" + FULL,
        "compact-78": b"\x01" + COMPACT,
        "compact-under-82": b"\x00" + COMPACT,
        "no-magic-78": b"\x01" + FULL,
        "short-82": b"\x00" + b"a" * 40,
        # Found by this target: the same wrapped tail, through a file.
        "finding-tail-wrapped": bytes.fromhex("fb50465a4a3a00000000000000000000ffffffffff0000000000fa4a0a"),
    },
    "fuzz_iq": {
        "file-3-rows": b"\x00" + IQ_IMAGE[4:],
        "file-empty-table": b"\x00\x00",
        "file-count-101": b"\x00\x65" + b"\x11" * 606,
        "device-3-rows": b"\x01\x05" + IQ_IMAGE,
        "device-count-255": b"\x01\x05" + MAGIC + b"\xff" + b"\x80" * 600,
        "device-wrong-magic": b"\x01\x05" + bytes.fromhex("50465A4B01") + b"\x11" * 6,
        # A write: the second byte answers open, data, close and apply, two
        # bits each (0 taken, 1 refused, 2 silent); then the table's rows.
        "write-all-taken": b"\x03\x00" + IQ_IMAGE[5:],
        "write-data-refused": b"\x03\x04" + IQ_IMAGE[5:],
        "write-close-silent": b"\x03\x20" + IQ_IMAGE[5:],
    },
    "fuzz_iq_csv": {
        "three-rows": b"frequency,dAmp,dPhi\n474,-35,120\n594,12,-8\n858,0,0\n",
        "crlf-bom-blanks": b"\xef\xbb\xbffrequency,dAmp,dPhi\r\n 474 , -35 ,\t120\r\n\r\n",
        "header-only": b"frequency,dAmp,dPhi",
        "out-of-range": b"frequency,dAmp,dPhi\n474,10001,0\n",
        "two-values": b"frequency,dAmp,dPhi\n474,1\n",
        "not-a-number": b"frequency,dAmp,dPhi\n474,1e3,0\n",
        "blank-between": b"frequency,dAmp,dPhi\n474,1,2\n\n594,3,4\n",
        "full-table": b"frequency,dAmp,dPhi\n" + b"".join(b"%d,-10000,10000\n" % (100 + i) for i in range(100)),
        "one-row-too-many": b"frequency,dAmp,dPhi\n" + b"".join(b"%d,0,0\n" % (100 + i) for i in range(101)),
    },
}

SAMPLE_CFG = os.path.join(HERE, "..", "sample", "firmware", "H1", "firmware.cfg")
with open(SAMPLE_CFG, "rb") as f:
    cfg = f.read()
SEEDS["fuzz_catalogue"] = {
    "sample-list": b"\x02\x04" + cfg,
    "sample-list-lowercase-digest": b"\x06\x04" + cfg,
    "length-prefix-line": b"\x02\x02" + b"7 0 0 0 4 12 L name file.bin 0123456789abcdef0123456789abcdef\n",
    "identity-line": b"\x02\x01" + b"1 0 2 20553 1 3 - n f d\n",
    "names-outside": b"\x02\x04" + b"1 0 0 0 0 0 L n .. d\r\n2 0 0 0 0 0 L n /etc/passwd d\r\n",
    "offsets-at-the-edge": b"\x02\xaa" + b"1 509 2 0 0 0 L n f d\n1 0 0 0 511 0 L n f d\n",
    "blank-second-line": b"\x02\x04" + b"1 0 0 0 0 0 L n f d\n\n2 0 0 0 0 0 L n f d\n",
}
# Two components read from the device (lines without file and digest), with
# one exchange refused or unanswered: flags bit 3, bit 4 silent, bits 5-7 which.
TWO_READ = b"1 0 2 20553 1 3 - n\n2 0 0 0 4 12 L m\n"
SEEDS["fuzz_catalogue"].update({
    "two-read": b"\x02\x04" + TWO_READ,
    "open-refused": b"\x0a\x04" + TWO_READ,
    "header-read-refused": b"\x2a\x04" + TWO_READ,
    "first-open-silent": b"\x1a\x04" + TWO_READ,
    "second-read-silent": b"\x9a\x04" + TWO_READ,
})

digest = hashlib.md5(b"image bytes").hexdigest().upper()
SEEDS["fuzz_package_names"] = {
    "sample": b"\x00VX360SDH1_23_7FE82BBDB383539354E883E0873170E7.bin\n",
    "two-releases": b"\x01VX360SDH1_12_" + digest.encode() + b".bin\nVX360SDH1_13_x.bin\n",
    "release-99": b"\x00VX360SDH1_99.bin\n",
    "other-device": b"\x00VX360SDH3_50.bin\nvx360sdh1_50.bin\n_20.bin\n",
    "capital-extension": b"\x03VX360SDH1_20_" + digest.lower().encode() + b".BIN\n",
}

SEEDS["fuzz_texts"] = {
    "every-byte": b"\x00\x00\x00" + bytes(range(1, 256)),
    "at-the-end": b"\x00\xff\x0f" + b"A" * 4096,
    "no-zero": b"\x00\x00\x00" + b"A" * 4096,
    "largest": b"\x012147483647",
    "past-the-largest": b"\x012147483648",
    "past-the-smallest": b"\x01-2147483649",
    "line-feed-first": b"\x01\n7",
    "digits-then-letters": b"\x01 +12abc",
    "two-signs": b"\x01+-5",
}


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(CORPUS, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
