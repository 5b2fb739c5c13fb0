// The first frame of a local video file through libavformat/libavcodec/
// libswscale, turned by the stream's display matrix. Only the file protocol
// is allowed: a path never opens a network stream or another protocol.
#pragma once

#include <QImage>

#include <string>

class VideoStill {
public:
    // Null when the file cannot be opened, has no video stream or no frame.
    static QImage firstFrame(const std::string& path);
    // The clockwise rotation the file's display matrix asks for (0, 90, 180, 270).
    static int rotationOf(const std::string& path);
};
