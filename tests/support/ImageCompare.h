#pragma once
#include <QImage>

namespace Velloran::Testing {

// Mean absolute difference per colour channel (0..255) of two images of the same size.
double MeanDifference(const QImage& a, const QImage& b);

}  // namespace Velloran::Testing
