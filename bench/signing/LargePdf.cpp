/*
 * Writes a PDF by hand, object after object, through stdio. The byte offset of each object is
 * noted just before it is written and ends up in the cross-reference table, so objects must be
 * written in number order from 1. The page and its content name the images before these exist,
 * which works because image i has the fixed number 5 + i.
 */
#include "LargePdf.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

void WriteLargePdf(const std::filesystem::path& path, std::size_t targetBytes) {
    constexpr int Side = 1024;
    constexpr std::size_t ImageBytes = static_cast<std::size_t>(Side) * Side;
    // Rounds down, but to no less than one image: 1.5 MiB gives 1.
    const int images = static_cast<int>(std::max<std::size_t>(1, targetBytes / ImageBytes));
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        throw std::runtime_error("cannot write " + path.string());
    }
    std::vector<long> offsets;
    auto begin = [&] { offsets.push_back(std::ftell(out)); };
    std::fputs("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", out);
    begin();
    std::fputs("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n", out);
    begin();
    std::fputs("2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n", out);
    std::string resources, content;
    // Places images on a grid of 25 columns and 35 rows, 22 points apart: image 30 lands at x 130,
    // y 62. From image 875 on, positions repeat.
    for (int i = 0; i < images; ++i) {
        resources += "/Im" + std::to_string(i) + " " + std::to_string(5 + i) + " 0 R ";
        content += "q 20 0 0 20 " + std::to_string(20 + (i % 25) * 22) + " " +
                   std::to_string(40 + (i / 25 % 35) * 22) + " cm /Im" + std::to_string(i) +
                   " Do Q\n";
    }
    begin();
    std::fprintf(out,
                 "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                 "/Resources << /XObject << %s>> >> /Contents 4 0 R >>\nendobj\n",
                 resources.c_str());
    begin();
    std::fprintf(out, "4 0 obj\n<< /Length %zu >>\nstream\n%sendstream\nendobj\n", content.size(),
                 content.c_str());
    // The fixed seed gives the same file on each run.
    std::mt19937_64 random(42);
    std::vector<uint64_t> pixels(ImageBytes / 8);
    for (int i = 0; i < images; ++i) {
        for (auto& p : pixels) {
            p = random();
        }
        begin();
        std::fprintf(out,
                     "%d 0 obj\n<< /Type /XObject /Subtype /Image /Width %d /Height %d "
                     "/ColorSpace /DeviceGray /BitsPerComponent 8 /Length %zu >>\nstream\n",
                     5 + i, Side, Side, ImageBytes);
        std::fwrite(pixels.data(), 1, ImageBytes, out);
        std::fputs("\nendstream\nendobj\n", out);
    }
    long xref = std::ftell(out);
    // One more than the objects, for the free entry 0.
    std::fprintf(out, "xref\n0 %zu\n0000000000 65535 f \n", offsets.size() + 1);
    for (long offset : offsets) {
        std::fprintf(out, "%010ld 00000 n \n", offset);
    }
    std::fprintf(out, "trailer\n<< /Size %zu /Root 1 0 R >>\nstartxref\n%ld\n%%%%EOF\n",
                 offsets.size() + 1, xref);
    std::fclose(out);
}
