#include "Velloran.GUI/tests/TestPdf.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace Velloran::Gui::Testing {

void WritePdf(const std::filesystem::path& path, const std::vector<std::string>& pageContents,
              double widthPoints, double heightPoints) {
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t i = 0; i < pageContents.size(); ++i) {
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    }
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                      std::to_string(pageContents.size()) + " >>");
    char box[96];
    std::snprintf(box, sizeof box, "[0 0 %.3f %.3f]", widthPoints, heightPoints);
    for (size_t i = 0; i < pageContents.size(); ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) +
                          " /Resources << >> /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(pageContents[i].size()) + " >>\nstream\n" +
                          pageContents[i] + "\nendstream");
    }
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out;
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string BlackSquarePage() {
    return "0 0 0 rg 100 100 200 200 re f";
}

}  // namespace Velloran::Gui::Testing
