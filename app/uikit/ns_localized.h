// User texts: the main bundle's text of a localisation key (the key itself
// when no table has it), and the platform's text placeholder.
#pragma once

#include <QString>

QString NSLocalizedString(const char* key);
// `format` with its text placeholders ("%@", "%1$@") replaced by `text`, and "%%" by "%".
QString NSStringWithText(const QString& format, const QString& text);
