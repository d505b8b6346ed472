// Feeds arbitrary bytes to the RTF reader of the preview.
#include "extraction/RtfText.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)sorvane::RtfText::plainText(bytes);
    return 0;
}
