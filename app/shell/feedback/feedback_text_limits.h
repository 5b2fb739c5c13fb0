// Cuts of the feedback form's texts, counted in UTF-16 code units as the
// form counts them: a cut never splits a surrogate pair (it keeps one unit
// fewer instead).
#pragma once

#include <QString>

QString CutToUtf16Units(const QString& text, int units);
