// What the control shows in a form designer: its bounding rectangle with the control's
// caption centred on it. The control calls it from its draw operation on the container's
// thread; the control has no other visible surface.
#pragma once

#include "platform/Canvas.h"

namespace PlaceholderDrawing {

extern const char* const CAPTION;

void Draw(Canvas& canvas, const CanvasRect& bounds);

}  // namespace PlaceholderDrawing
