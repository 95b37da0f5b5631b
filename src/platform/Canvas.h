// The drawing surface a container hands the control when it wants the control painted:
// the few GDI-style operations the placeholder needs. A container (or a test) implements
// it; the control draws on the thread that asked for the painting.
#pragma once

struct CanvasRect {
    int left;
    int top;
    int right;
    int bottom;
};

// Text alignment flags with the values of GDI's SetTextAlign.
constexpr unsigned TA_CENTER = 6;
constexpr unsigned TA_BASELINE = 24;

class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void Rectangle(int left, int top, int right, int bottom) = 0;
    virtual void SetTextAlign(unsigned flags) = 0;
    virtual void TextOut(int x, int y, const char* text, int length) = 0;
};
