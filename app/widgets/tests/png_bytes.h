// The bytes of a one-colour PNG, as a test server hands out a picture.
#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <string>

inline std::string PngBytes(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}
