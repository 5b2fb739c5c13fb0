/*
 * Asks the X server where a client window sits, climbs its ancestors to the window below the root,
 * and works out the title bar and buttons from the sizes of the windows inside that frame. The
 * result can then be written as JSON or used to grab the same area of the screen. Each query waits
 * for its reply before the next is sent, so windows can change or vanish in between; a failed
 * reply gives an empty value that the callers check.
 */
#include "app/testkit/drawn_frame.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace zv_x11 {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// xcb allocates replies with malloc and leaves freeing them to the caller. A null reply is fine
// here, since unique_ptr does not call its deleter on null.
template <typename T>
Reply<T> Own(T* reply)
{
    return Reply<T>(reply, &std::free);
}

xcb_window_t RootOf(xcb_connection_t* c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// The window's rectangle in root coordinates.
std::optional<QRect> RootRect(xcb_connection_t* c, xcb_window_t w, xcb_window_t root)
{
    auto geo = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    if (!geo)
        return std::nullopt;
    // Geometry gives a position relative to the parent, so the window's own origin (0, 0) is
    // translated to the root instead.
    auto at = Own(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr));
    if (!at)
        return std::nullopt;
    return QRect(at->dst_x, at->dst_y, geo->width, geo->height);
}

std::vector<xcb_window_t> Children(xcb_connection_t* c, xcb_window_t w, xcb_window_t* parent = nullptr)
{
    auto tree = Own(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    // A failed query looks like a window without children and leaves `parent` unwritten, so a
    // caller has to set it beforehand.
    if (!tree)
        return {};
    if (parent)
        *parent = tree->parent;
    xcb_window_t* kids = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(kids, kids + xcb_query_tree_children_length(tree.get()));
}

bool Viewable(xcb_connection_t* c, xcb_window_t w)
{
    auto attrs = Own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    // Viewable means that the window and all its ancestors are mapped, which is stricter than
    // mapped alone.
    return attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::optional<QMargins> FrameExtents(xcb_connection_t* c, xcb_window_t w)
{
    static const char kName[] = "_NET_FRAME_EXTENTS";
    // The 1 asks for the atom only if it exists already; none means that no client has ever named
    // the property on this server.
    auto atom = Own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kName - 1, kName), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return std::nullopt;
    auto prop = Own(xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    // Four 32-bit cardinals make 16 bytes; anything shorter or of another format is treated as not
    // set.
    if (!prop || prop->format != 32 || xcb_get_property_value_length(prop.get()) != 16)
        return std::nullopt;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(prop.get()));
    // QMargins takes left, top, right, bottom, hence the swapped indices: 1, 2, 30, 4 on the wire
    // becomes QMargins(1, 30, 2, 4).
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));  // left, right, top, bottom on the wire
}

// Every shown window below `w`, the client's own subtree left out.
void ShownDescendants(xcb_connection_t* c, xcb_window_t w, xcb_window_t client, xcb_window_t root,
                      std::vector<QRect>* out, int depth = 0)
{
    if (depth > 8)
        return;
    for (xcb_window_t child : Children(c, w)) {
        // Skipping a window skips its whole subtree, which loses nothing for an unviewable one, as
        // its descendants cannot be viewable either.
        if (child == client || !Viewable(c, child))
            continue;
        if (auto r = RootRect(c, child, root))
            out->push_back(*r);
        ShownDescendants(c, child, client, root, out, depth + 1);
    }
}

QJsonArray ToJson(const QRect& r)
{
    return QJsonArray{r.x(), r.y(), r.width(), r.height()};
}

}  // namespace

std::optional<DrawnFrame> ReadDrawnFrame(xcb_connection_t* c, xcb_window_t client)
{
    const xcb_window_t root = RootOf(c);
    DrawnFrame out;
    auto own = RootRect(c, client, root);
    if (!own)
        return std::nullopt;
    out.client = *own;
    // The frame is the client's ancestor that sits on the root.
    xcb_window_t top = client;
    // Stops at the root, after eight steps, or when the query fails and leaves `parent` at none.
    for (int i = 0; i < 8; ++i) {
        xcb_window_t parent = XCB_WINDOW_NONE;
        Children(c, top, &parent);
        if (parent == XCB_WINDOW_NONE || parent == root)
            break;
        top = parent;
    }
    // If the frame window vanished meanwhile, the client's rectangle stands in and framed()
    // reports false.
    out.frame = top == client ? out.client : RootRect(c, top, root).value_or(out.client);
    out.extents = FrameExtents(c, client);
    if (top == client)
        return out;

    // A strip above the client thicker than a border is a title bar.
    const int above = out.client.top() - out.frame.top();
    const int border = out.extents ? std::max(out.extents->left(), 1) : 1;
    // With a left extent of 1, a strip of 30 pixels passes (30 > 3) and one of 3 does not. Without
    // extents the border counts as 1.
    if (above <= border + 2)
        return out;
    out.titleBar = QRect(out.frame.left(), out.frame.top(), out.frame.width(), above);

    std::vector<QRect> shown;
    ShownDescendants(c, top, client, root, &shown);
    // The title's text is the widest thing in the bar (lines of the bar's
    // edges are thinner than any text); the buttons are the
    // small squares after it (the window's icon, before it, is none).
    std::optional<QRect> label;
    std::vector<QRect> squares;
    for (const QRect& r : shown) {
        if (!out.titleBar.contains(r) || r == out.titleBar)
            continue;
        // In a bar 600 wide, a 200x20 window qualifies (200 > 60 and 200 < 592), while one 598
        // wide is taken for part of the bar. Of equally wide ones the first stays.
        if (r.height() >= 6 && r.width() > 3 * r.height() && r.width() < out.titleBar.width() - 8 &&
            (!label || r.width() > label->width()))
            label = r;
        if (std::abs(r.width() - r.height()) <= 2 && std::min(r.width(), r.height()) >= 6)
            squares.push_back(r);
    }
    // A second pass, because the label is final only after every window was seen. Without a label
    // all squares count as buttons.
    for (const QRect& r : squares)
        if (!label || r.left() >= label->right())
            out.buttons.push_back(r);
    std::sort(out.buttons.begin(), out.buttons.end(),
              [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
    // A button window and a child filling it give the same rectangle twice. unique drops only
    // equal neighbours, so it has to follow the sort.
    out.buttons.erase(std::unique(out.buttons.begin(), out.buttons.end()), out.buttons.end());
    return out;
}

QString Describe(const DrawnFrame& f)
{
    QJsonObject o;
    o["framed"] = f.framed();
    o["frame"] = ToJson(f.frame);
    o["client"] = ToJson(f.client);
    // The key is missing when the manager set no extents, whereas an absent title bar is written
    // as [0,0,0,0].
    if (f.extents)
        o["extents"] = QJsonArray{f.extents->left(), f.extents->right(), f.extents->top(), f.extents->bottom()};
    o["title_bar"] = ToJson(f.titleBar);
    QJsonArray buttons;
    for (const QRect& r : f.buttons)
        buttons.append(ToJson(r));
    o["buttons"] = buttons;
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QImage GrabFrame(xcb_connection_t* c, const DrawnFrame& f, int margin)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The server refuses an image request that reaches outside the root window, so the margin is
    // clipped at the screen's edges.
    const QRect area = f.frame.adjusted(-margin, -margin, margin, margin)
                           .intersected(QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels));
    if (area.isEmpty() || screen->root_depth < 24)
        return {};
    auto image = Own(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(area.x()), int16_t(area.y()),
                      uint16_t(area.width()), uint16_t(area.height()), ~0u),
        nullptr));
    // Four bytes per pixel without row padding, so 100x50 must be 20000 bytes. The QImage below
    // only wraps the reply's buffer, and its copy() is what outlives the reply.
    if (!image || xcb_get_image_data_length(image.get()) != area.width() * area.height() * 4)
        return {};
    // 24-bit colour in 32-bit pixels, as the toolkit's RGB32.
    return QImage(xcb_get_image_data(image.get()), area.width(), area.height(), area.width() * 4,
                  QImage::Format_RGB32)
        .copy();
}

}  // namespace zv_x11
