// zv-drawn-frame WINDOW [--png FILE]: prints what the window manager drew
// around the X11 window WINDOW (a number, hexadecimal with 0x) as one line
// of JSON, and with --png saves a grab of the screen over its frame.
// Exit status 1 when the window is gone, 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/testkit/drawn_frame.h"

int main(int argc, char** argv)
{
    if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--png") == 0)) {
        std::fprintf(stderr, "usage: %s WINDOW [--png FILE]\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const unsigned long id = std::strtoul(argv[1], &end, 0);
    if (!end || *end || id == 0 || id > 0xffffffffUL) {
        std::fprintf(stderr, "not a window id: %s\n", argv[1]);
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "cannot open the display\n");
        xcb_disconnect(c);
        return 1;
    }
    int rc = 0;
    if (auto frame = zv_x11::ReadDrawnFrame(c, xcb_window_t(id))) {
        std::printf("%s\n", zv_x11::Describe(*frame).toUtf8().constData());
        if (argc == 4) {
            QImage shot = zv_x11::GrabFrame(c, *frame);
            if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[3]))) {
                std::fprintf(stderr, "cannot grab the frame into %s\n", argv[3]);
                rc = 1;
            }
        }
    } else {
        std::fprintf(stderr, "no window %s\n", argv[1]);
        rc = 1;
    }
    xcb_disconnect(c);
    return rc;
}
