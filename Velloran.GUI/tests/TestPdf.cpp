/*
 * Builds small PDFs for the tests as a list of object texts, which a shared serializer turns into
 * a file. Objects refer to each other by number, and the numbers follow from the order in which
 * they are added. The page functions only return content streams to be passed to the writer.
 */
#include "Velloran.GUI/tests/TestPdf.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "signing/tests/fixtures/TestPdf.h"

namespace Velloran::Gui::Testing {

void WritePdf(const std::filesystem::path& path, const std::vector<std::string>& pageContents,
              double widthPoints, double heightPoints, const std::string& pageEntries) {
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t i = 0; i < pageContents.size(); ++i) {
        // Object 1 is the catalog and 2 the page tree, then each page is followed by its content.
        // Two pages thus get numbers 3 and 5, with contents 4 and 6.
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    }
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                      std::to_string(pageContents.size()) + " >>");
    char box[96];
    std::snprintf(box, sizeof box, "[0 0 %.3f %.3f]", widthPoints, heightPoints);
    for (size_t i = 0; i < pageContents.size(); ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) +
                          " /Resources << >> /Contents " + std::to_string(4 + 2 * i) + " 0 R " +
                          pageEntries + " >>");
        // Length counts the content only, without the line breaks around it.
        objects.push_back("<< /Length " + std::to_string(pageContents[i].size()) + " >>\nstream\n" +
                          pageContents[i] + "\nendstream");
    }
    const std::string out = Velloran::Sign::Testing::SerializePdf(objects);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out;
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string BlackSquarePage() {
    // The last two numbers are width and height, so the square ends at 100 + 200 = 300.
    return "0 0 0 rg 100 100 200 200 re f";
}

std::string TwoSquaresPage() {
    return "0 0 0 rg 150 150 50 50 re f 1 0 0 rg 400 600 50 50 re f";
}

}  // namespace Velloran::Gui::Testing
