/*
 * Checks the placeholder drawing against a canvas that writes down the calls it gets, so their
 * order counts as well as their arguments.
 */
#include "control/PlaceholderDrawing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RecordingCanvas : Canvas {
    void Rectangle(int left, int top, int right, int bottom) override {
        calls.push_back("Rectangle " + std::to_string(left) + " " + std::to_string(top) + " " + std::to_string(right) +
                        " " + std::to_string(bottom));
    }
    void SetTextAlign(unsigned flags) override { calls.push_back("SetTextAlign " + std::to_string(flags)); }
    void TextOut(int x, int y, const char* text, int length) override {
        // Takes exactly length characters, so a wrong length would show in the recorded text.
        calls.push_back("TextOut " + std::to_string(x) + " " + std::to_string(y) + " " + std::string(text, length));
    }
    std::vector<std::string> calls;
};

}  // namespace

TEST(PlaceholderDrawingTest, DrawsTheBoundsAndTheCaptionCentredOnItsBaseLine) {
    RecordingCanvas canvas;
    PlaceholderDrawing::Draw(canvas, CanvasRect{10, 20, 110, 60});
    // The caption sits at the middle of the bounds: (10 + 110) / 2 = 60 and (20 + 60) / 2 = 40.
    // Alignment 30 is centre, 6, plus base line, 24.
    const std::vector<std::string> expected = {"Rectangle 10 20 110 60", "SetTextAlign 30",
                                               "TextOut 60 40 ATL 3.0 : KoruCtrl"};
    EXPECT_EQ(canvas.calls, expected);
}
