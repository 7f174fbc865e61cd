#pragma once

#include "link/Exchange.h"

#include <QString>
#include <QtGlobal>
#include <functional>

class DeviceLink;

inline constexpr int kImageBlockSize = 2048;
inline constexpr int kComponentPieceSize = 200;

// Called with true just before an image or a component write starts and with
// false once it ended (however it ended): the window refuses input and asks
// before closing meanwhile. May be called on the device's thread. Empty:
// nobody to tell.
using FirmwareWriteWatch = std::function<void(bool writing)>;

// Sends an image to a 0x82 device: start, 2048-byte blocks at 24-bit offsets,
// end. Stops at the first step that fails and sends nothing after it (no
// block after a failed one, no end after a failed block); the result names
// that step: "the image start", "the block at offset N", "the image end".
// The watch is told for the whole upload.
SequenceResult UploadImage(DeviceLink &link, const quint8 *image, qint64 size, int release,
                           const FirmwareWriteWatch &watch = {});

// Copies a component file into device file fileNumber of a 0x78 device, with
// its length in front when lengthPrefix is set. Stops at the first step that
// fails: after a refusal the device file is closed (the link is up), after a
// lost link or a stop nothing more is sent, not even the close. A component
// file that cannot be read is refused before anything is sent.
SequenceResult WriteComponent(DeviceLink &link, const QString &path, quint16 fileNumber,
                              bool lengthPrefix);

// Reads the device file back and compares it with the component file. Ok when
// every byte matches; Refused when the copy differs, is short, or the device
// would not let it be read whole; LinkFailed and Stopped as the exchanges
// ended. A lost link or a stop sends nothing more.
SequenceResult VerifyComponent(DeviceLink &link, const QString &path, quint16 fileNumber,
                               bool lengthPrefix);
