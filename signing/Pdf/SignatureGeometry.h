#pragma once
#include "signing/Models/SignParams.h"

namespace Velloran::Sign::Pdf {

// 72 points per inch over the 300 pixels per inch of the rendered page.
inline constexpr float PointsPerPixel = 0.24f;

struct RectF {
    float Left = 0;
    float Bottom = 0;
    float Width = 0;
    float Height = 0;
};

// The page as a viewer shows it: its crop box (else media box) in user space, turned
// clockwise by /Rotate.
struct PageBox {
    float Left = 0;
    float Bottom = 0;
    float Width = 0;
    float Height = 0;
    int Rotate = 0;
};

// Where the box goes: Rect in the page's user space; the appearance is drawn Width x
// Height as the viewer sees it and turned by Rotation (counter-clockwise, degrees) so it
// reads upright on the turned page.
struct SignaturePlacement {
    RectF Rect;
    float Width = 0;
    float Height = 0;
    int Rotation = 0;
};

// /Rotate as one of 0, 90, 180, 270 (negative turns counted the other way; a value that
// is no multiple of 90 is read as 0, as viewers do).
inline int NormalizeRotation(int rotate) {
    if (rotate % 90 != 0) {
        return 0;
    }
    return ((rotate % 360) + 360) % 360;
}

// The request's top-left pixel geometry on the displayed page, in PDF points in the page's
// user space. Computed in 32-bit floats; an unturned page gives lower-left x = left +
// 0.24 X and y = (bottom + height) - 0.24 Y - 0.24 Height. Nothing is clipped.
inline SignaturePlacement PlaceSignature(const PageBox& box, const Models::SignParams& request) {
    const float x = PointsPerPixel * request.X;
    const float y = PointsPerPixel * request.Y;
    const float w = PointsPerPixel * request.Width;
    const float h = PointsPerPixel * request.Height;
    SignaturePlacement placement;
    placement.Width = w;
    placement.Height = h;
    placement.Rotation = NormalizeRotation(box.Rotate);
    RectF& rect = placement.Rect;
    switch (placement.Rotation) {
        case 90:  // the box's left edge is the displayed top
            rect = {box.Left + y, box.Bottom + x, h, w};
            break;
        case 180:
            rect = {box.Left + (box.Width - x - w), box.Bottom + y, w, h};
            break;
        case 270:
            rect = {box.Left + (box.Width - y - h), box.Bottom + (box.Height - x - w), h, w};
            break;
        default:
            rect = {box.Left + x, (box.Bottom + box.Height) - y - h, w, h};
            break;
    }
    return placement;
}

}  // namespace Velloran::Sign::Pdf
