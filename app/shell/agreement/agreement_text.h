// The consent dialog's texts: the title naming the documents and the text
// above their links (the plain explanation, or what changed and when).
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct AgreementInfo {
    QString name;
    QString url;  // empty: the link does nothing
    std::optional<QDateTime> lastUpdateDate;
};

// A document name as the title shows it: without '"', 《 and 》, and
// without the maker's name where it stands as a whole word (no Latin letter
// or digit beside it; letter case ignored).
QString AgreementTitleName(const QString& name, const QString& makerName);
// The names joined with the localised comma, the last with the localised "and".
QString AgreementTitle(const std::vector<AgreementInfo>& documents, const QString& makerName);
// Not an update: the plain text. An update: one line per dated document
// ("yyyy/MM/dd", Gregorian), a line break when there was any, then the update text.
QString AgreementContent(const std::vector<AgreementInfo>& documents, bool isUpdate);
