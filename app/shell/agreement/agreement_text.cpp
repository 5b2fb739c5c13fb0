/*
 * Builds the consent dialog's title and explanation from a list of documents. For the title, each
 * name is stripped of quote marks and the maker's name before the names are joined. The
 * explanation is either a fixed text or lines filled in from a localised format. Nothing is kept
 * between calls.
 */
#include "app/shell/agreement/agreement_text.h"

#include <QCalendar>
#include <QLocale>

#include "app/uikit/ns_localized.h"

namespace {

bool IsLatinOrDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

}  // namespace

QString AgreementTitleName(const QString& name, const QString& makerName)
{
    QString out = name;
    out.remove(QChar('"'));
    out.remove(QChar(0x300A));  // 《
    out.remove(QChar(0x300B));  // 》
    if (makerName.isEmpty()) return out;
    QString result;
    int i = 0;
    // With the maker "Abc", "《abc Privacy》" has already lost its marks; the loop skips three
    // characters and " Privacy" is trimmed to "Privacy". "Abcd Terms" stays whole, because the d
    // after the match makes it part of a longer word.
    while (i < out.size()) {
        if (out.mid(i, makerName.size()).compare(makerName, Qt::CaseInsensitive) == 0) {
            const bool before = i > 0 && IsLatinOrDigit(out.at(i - 1));
            const int end = i + static_cast<int>(makerName.size());
            const bool after = end < out.size() && IsLatinOrDigit(out.at(end));
            if (!before && !after) {
                i = end;
                continue;
            }
        }
        result.append(out.at(i));
        ++i;
    }
    return result.trimmed();
}

QString AgreementTitle(const std::vector<AgreementInfo>& documents, const QString& makerName)
{
    QString title;
    for (size_t i = 0; i < documents.size(); ++i) {
        // Three documents give A, comma, B, "and", C; a single one gets no joiner.
        if (i > 0)
            title += NSLocalizedString(i + 1 == documents.size() ? "USER_AGREEMENT_AND" : "USER_AGREEMENT_COMMA");
        title += AgreementTitleName(documents[i].name, makerName);
    }
    return title;
}

QString AgreementContent(const std::vector<AgreementInfo>& documents, bool isUpdate)
{
    if (!isUpdate) return NSLocalizedString("USER_AGREEMENT_CONTENT");
    const QString format = NSLocalizedString("USER_AGREEMENT_UPDATA_%@_%@");
    const QCalendar gregorian(QCalendar::System::Gregorian);
    QString lines;
    for (const AgreementInfo& d : documents) {
        // A document without a valid date gets no line; when none has one, the update text stands
        // alone.
        if (!d.lastUpdateDate || !d.lastUpdateDate->isValid()) continue;
        const QString date = QLocale::system().toString(d.lastUpdateDate->date(), QStringLiteral("yyyy/MM/dd"), gregorian);
        // Numbered placeholders let a translation put the date before the name.
        QString line = format;
        line.replace("%1$@", d.name).replace("%2$@", date);
        // A format with plain placeholders takes the name, then the date.
        if (const auto at = line.indexOf("%@"); at >= 0) line.replace(at, 2, d.name);
        if (const auto at = line.indexOf("%@"); at >= 0) line.replace(at, 2, date);
        lines += line;
    }
    if (!lines.isEmpty()) lines += "\n";
    return lines + NSLocalizedString("USER_AGREEMENT_CONTENT_UPDATE");
}
