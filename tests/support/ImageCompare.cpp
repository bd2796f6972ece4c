/*
 * Averages the absolute red, green and blue differences over the pixels; alpha takes no part.
 */
#include "tests/support/ImageCompare.h"

#include <cstdlib>

namespace Velloran::Testing {

double MeanDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    }
    // Black against white adds 765 per pixel, and 765 / 3 gives 255, the maximum.
    return sum / (3.0 * a.width() * a.height());
}

}  // namespace Velloran::Testing
