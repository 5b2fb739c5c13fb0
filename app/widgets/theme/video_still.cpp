/*
 * Opens a local video, picks its best video stream and feeds packets to the decoder until one
 * frame comes out, then converts that frame to a QImage and turns it upright. Open and Rotation
 * serve both public functions, so the reported rotation follows the same rounding as the one
 * applied to the still. The libav objects sit in unique_ptrs whose deleters call the matching free
 * function, which lets each early return release what was acquired so far.
 */
#include "app/widgets/theme/video_still.h"

#include <QTransform>

#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// The libav free functions take the address of a pointer and null it. Here that is the deleter's
// own parameter, which is enough because the unique_ptr is giving the object up anyway.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Format = std::unique_ptr<AVFormatContext, FormatCloser>;

// Opens `path` with the file protocol alone: no URL reaches the network.
Format Open(const std::string& path)
{
    if (path.empty())
        return {};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    // The "file:" prefix makes the rest a plain file name, even when the path itself begins like a
    // URL with a scheme.
    int rc = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &options);
    // The dictionary stays the caller's, holding whatever options were not consumed, so it is
    // freed on success and failure alike.
    av_dict_free(&options);
    if (rc < 0)
        return {};
    Format ctx(raw);
    // Some containers do not describe their streams fully in the header; this reads ahead to fill
    // in the codec parameters.
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0)
        return {};
    return ctx;
}

int Rotation(AVStream* stream)
{
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t))
        return 0;
    // The library reports counter-clockwise degrees, and NaN for a matrix that cannot be inverted.
    double ccw = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(ccw))
        return 0;
    int cw = int(std::lround(-ccw)) % 360;
    if (cw < 0)
        cw += 360;
    // Snaps to the nearest quarter turn: 90 counter-clockwise becomes -90, then 270, and stays
    // 270, while 350 goes to 360 and the last modulo brings it to 0.
    return (cw + 45) / 90 * 90 % 360;
}

}  // namespace

int VideoStill::rotationOf(const std::string& path)
{
    Format ctx = Open(path);
    if (!ctx)
        return 0;
    int index = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    return index < 0 ? 0 : Rotation(ctx->streams[index]);
}

QImage VideoStill::firstFrame(const std::string& path)
{
    Format ctx = Open(path);
    if (!ctx)
        return {};
    const AVCodec* codec = nullptr;
    // Asking for the decoder as well restricts the choice to streams that can be decoded.
    int index = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec)
        return {};
    AVStream* stream = ctx->streams[index];
    std::unique_ptr<AVCodecContext, CodecCloser> dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), stream->codecpar) < 0 ||
        avcodec_open2(dec.get(), codec, nullptr) < 0)
        return {};
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    if (!frame || !packet)
        return {};
    bool got = false;
    // The first decodable frame; a broken file is given up after a bounded read.
    constexpr int kMaxPackets = 2000;
    for (int n = 0; !got && n < kMaxPackets; ++n) {
        int rc = av_read_frame(ctx.get(), packet.get());
        if (rc < 0) {
            avcodec_send_packet(dec.get(), nullptr);  // drain what the decoder holds
        } else if (packet->stream_index != index) {
            // Each packet read holds a reference that must be dropped before the next read.
            // Packets of other streams still count towards the limit.
            av_packet_unref(packet.get());
            continue;
        } else {
            avcodec_send_packet(dec.get(), packet.get());
            av_packet_unref(packet.get());
        }
        // A decoder may need several packets before it gives a picture, so a failure here just
        // moves on to the next one. After the end of the file there is one last try on the drained
        // decoder.
        got = avcodec_receive_frame(dec.get(), frame.get()) == 0;
        if (rc < 0)
            break;
    }
    if (!got || frame->width <= 0 || frame->height <= 0)
        return {};
    QImage out(frame->width, frame->height, QImage::Format_RGB32);
    // Source and target sizes are equal, so this changes the pixel format alone. BGRA is the byte
    // order of Format_RGB32 on a little-endian machine.
    SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                     frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws)
        return {};
    uint8_t* dst[4] = {out.bits(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {int(out.bytesPerLine()), 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
    sws_freeContext(sws);
    int rotation = Rotation(stream);
    // A quarter turn swaps the sides: a 1920 x 1080 frame with rotation 90 becomes 1080 x 1920.
    if (rotation != 0)
        out = out.transformed(QTransform().rotate(rotation));
    return out;
}
