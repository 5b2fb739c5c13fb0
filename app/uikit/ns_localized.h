// User texts: the main bundle's text of a localisation key (the key itself
// when no table has it), and the platform's text placeholder.
#pragma once

#include <QString>

#include <initializer_list>

QString NSLocalizedString(const char* key);
// `format` with its text placeholders ("%@", "%1$@") replaced by `text`, and "%%" by "%".
QString NSStringWithText(const QString& format, const QString& text);
// `format` with its "%@" placeholders replaced in order by `args` (one left
// over becomes nothing), never through printf.
QString NSStringWithTexts(const QString& format, std::initializer_list<QString> args);
