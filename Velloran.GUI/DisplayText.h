#pragma once
#include <QString>

#include <string_view>

namespace Velloran::Gui {

// UTF-8 from a certificate or the signing library as the windows show it: composed (NFC),
// so a name stored decomposed (each mark after its letter) reads as the same name.
inline QString DisplayText(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))
        .normalized(QString::NormalizationForm_C);
}

}  // namespace Velloran::Gui
