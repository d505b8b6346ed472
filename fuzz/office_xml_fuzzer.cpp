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
    // The same laid out in lines, as the preview reads them.
    DOCXTextExtractor wordLines(64, TextLayout::lines);
    ExcelTextExtractor excelLines(64, TextLayout::lines);
    PowerPointTextExtractor slidesLines(64, TextLayout::lines);
    OPFPathParser container;
    OPFSpineParser package;
    XmlEventHandler* handlers[] = {&word,       &excel,       &slides,    &wordLines,
                                   &excelLines, &slidesLines, &container, &package};
    for (XmlEventHandler* handler : handlers) {
        QString error;
        (void)XmlEventParser::parse(bytes, *handler, &error);
    }
    return 0;
}
