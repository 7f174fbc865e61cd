// The compact layout (0x78 family): header, body and optional tail; what was
// read whole is written back and read again unchanged.
#include "RecordCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const quint8 *data, size_t size)
{
    fuzz::CheckRecord(RecordBufferFrom(QByteArrayView(data, qsizetype(size))), true);
    return 0;
}
