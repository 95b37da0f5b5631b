/*
 * Draws the frame, then sets the alignment before the text, so that the midpoint of the bounds
 * becomes the caption's horizontal centre and baseline.
 */
#include "control/PlaceholderDrawing.h"

#include <cstring>

namespace PlaceholderDrawing {

const char* const CAPTION = "ATL 3.0 : KoruCtrl";

void Draw(Canvas& canvas, const CanvasRect& bounds) {
    canvas.Rectangle(bounds.left, bounds.top, bounds.right, bounds.bottom);
    canvas.SetTextAlign(TA_CENTER | TA_BASELINE);
    canvas.TextOut((bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2, CAPTION,
                   static_cast<int>(std::strlen(CAPTION)));
}

}  // namespace PlaceholderDrawing
