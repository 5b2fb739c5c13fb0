// Any document name (and maker's name) through the consent dialog's title
// rule: it never grows, never keeps a quote or a book-title bracket, and
// never splits a character (valid UTF-16 in, valid UTF-16 out).
// links: app_shell
#include <QString>

#include <cstddef>
#include <cstdint>

#include "app/shell/agreement/agreement_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t makerLength = data[0] % 16;
    if (size < 1 + makerLength) return 0;
    const QString maker = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(makerLength));
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data + 1 + makerLength),
                                           static_cast<qsizetype>(size - 1 - makerLength));
    const QString title = AgreementTitleName(name, maker);
    if (title.size() > name.size()) __builtin_trap();
    if (title.contains(QChar('"')) || title.contains(QChar(0x300A)) || title.contains(QChar(0x300B))) __builtin_trap();
    if (name.isValidUtf16() && !title.isValidUtf16()) __builtin_trap();
    return 0;
}
