// Unpacks arbitrary bytes as a ZIP archive into a fresh temporary folder.
#include "platform/ZipArchive.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sorvane;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QString path;
    {
        TemporaryFolder folder;
        if (!folder.isValid()) return 0;
        path = folder.path();
        (void)ZipReader::unpackBuffer(bytes, folder.path(), ZipLimits{2000, 32 * 1024 * 1024});
    }
    // Whatever the archive held, the folder is gone and nothing sits beside it.
    if (QFileInfo::exists(path)) std::abort();
    return 0;
}
