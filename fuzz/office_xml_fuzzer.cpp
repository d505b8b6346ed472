// Feeds arbitrary bytes to every XML event handler of the document readers.
#include "extraction/EPUBFileParser.h"
#include "extraction/ExcelFileParser.h"
#include "extraction/PowerPointFileParser.h"
#include "extraction/WordFileParser.h"
#include "platform/XmlEventParser.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sorvane;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    DOCXTextExtractor word(64);
    ExcelTextExtractor excel(64);
    PowerPointTextExtractor slides(64);
    OPFPathParser container;
    OPFSpineParser package;
    XmlEventHandler* handlers[] = {&word, &excel, &slides, &container, &package};
    for (XmlEventHandler* handler : handlers) {
        QString error;
        (void)XmlEventParser::parse(bytes, *handler, &error);
    }
    return 0;
}
