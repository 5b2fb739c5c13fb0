// Pointer cursors for views: a view chooses the shape shown while the pointer
// is over it, and an application-wide automatic mode gives every view that
// gets a tap recogniser the pointing hand (scroll areas excepted). Shapes
// change on the main queue, always later, so a leave and an enter that come
// together are applied in their order.
#pragma once

#include <Qt>

class QWidget;
class UIGestureRecognizer;
class UIHoverGestureRecognizer;

// 0 arrow, 1 pointing hand, 2 crosshair, 3 I-beam, 4 resize up and down,
// 5 resize left and right.
enum MacCursorType : int { kCursorArrow = 0, kCursorHand, kCursorCrosshair, kCursorIBeam, kCursorResizeUpDown,
                           kCursorResizeLeftRight };

// The Qt shape of a cursor type; false for a type outside 0 to 5.
bool cursorShapeForType(int type, Qt::CursorShape* shape);

// The automatic mode: on once, never off.
void enableAutoCursor();
bool isAutoCursorEnabled();
// Whether a tap recogniser on a view earns the automatic pointing hand.
bool shouldEnableCursorForGesture(const UIGestureRecognizer* recognizer);

void enableMacCursor(QWidget* v, int type);
void disableMacCursor(QWidget* v);
// Shows the cursor of `type` over `v` on the main queue; other types change nothing.
void setMacCursor(QWidget* v, int type);

int cursorType(const QWidget* v);
void setCursorType(QWidget* v, int type);
bool isCursorEnabled(const QWidget* v);
void setIsCursorEnabled(QWidget* v, bool enabled);
UIHoverGestureRecognizer* hoverGesture(const QWidget* v);

// The shape the last cursor change applied (the arrow before any).
Qt::CursorShape currentMacCursor();
