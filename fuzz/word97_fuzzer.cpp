// Reads arbitrary bytes as a Word 97 document.
#include "platform/Word97Document.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    (void)sorvane::Word97Document::readText(bytes, &error);
    return 0;
}
