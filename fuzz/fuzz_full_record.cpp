// The full layout (0x82 family): any bytes decode; what was read whole is
// written back and read again unchanged.
#include "RecordCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const quint8 *data, size_t size)
{
    fuzz::CheckRecord(RecordBufferFrom(QByteArrayView(data, qsizetype(size))), false);
    return 0;
}
