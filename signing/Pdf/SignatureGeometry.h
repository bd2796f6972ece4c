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

// The box in PDF points from the request's top-left pixel geometry, relative to the page
// box (crop box, else media box) at (boxLeft, boxBottom) of height boxHeight. Computed in
// 32-bit floats in this order; rotation is ignored and nothing is clipped.
inline RectF ComputeSignatureRect(float boxLeft, float boxBottom, float boxHeight,
                                  const Models::SignParams& request) {
    RectF rect;
    rect.Left = boxLeft + PointsPerPixel * request.X;
    rect.Bottom =
        (boxBottom + boxHeight) - PointsPerPixel * request.Y - PointsPerPixel * request.Height;
    rect.Width = PointsPerPixel * request.Width;
    rect.Height = PointsPerPixel * request.Height;
    return rect;
}

}  // namespace Velloran::Sign::Pdf
