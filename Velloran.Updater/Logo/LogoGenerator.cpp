// Build-time tool: draws the product mark at every icon size and writes them as one
// multi-image .ico (PNG-compressed entries), so the logo stays a drawing, not a binary blob.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <cstdio>
#include <vector>

namespace {

// The mark on a 512-unit canvas: a rounded tile with a deep blue gradient, a bold "V" whose
// right stroke ends in a pen nib, and a signature stroke beneath it.
QImage DrawLogo(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 512.0, size / 512.0);

    QLinearGradient tile(0, 0, 512, 512);
    tile.setColorAt(0.0, QColor(0x2F, 0x6B, 0xFF));
    tile.setColorAt(1.0, QColor(0x12, 0x2A, 0x7A));
    QPainterPath tilePath;
    tilePath.addRoundedRect(QRectF(16, 16, 480, 480), 108, 108);
    painter.fillPath(tilePath, tile);

    QPainterPath vee;
    vee.moveTo(112, 120);
    vee.lineTo(184, 120);
    vee.lineTo(256, 318);
    vee.lineTo(328, 120);
    vee.lineTo(400, 120);
    vee.lineTo(292, 392);
    vee.lineTo(220, 392);
    vee.closeSubpath();
    painter.fillPath(vee, QColor(0xFF, 0xFF, 0xFF));

    // Nib slit and breather hole across the right stroke.
    QPen slit(QColor(0x1C, 0x3F, 0xA8), 14, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(slit);
    painter.drawLine(QPointF(314, 196), QPointF(278, 290));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1C, 0x3F, 0xA8));
    painter.drawEllipse(QPointF(318, 184), 14, 14);

    QPainterPath stroke;
    stroke.moveTo(120, 438);
    stroke.cubicTo(180, 404, 214, 470, 268, 436);
    stroke.cubicTo(316, 406, 350, 452, 396, 430);
    QPen sign(QColor(0x9F, 0xD3, 0xFF), 20, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(sign);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(stroke);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void AppendLe16(QByteArray& out, quint16 value) {
    const quint16 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), 2);
}

void AppendLe32(QByteArray& out, quint32 value) {
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), 4);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.ico\n", argv[0]);
        return 2;
    }
    const std::vector<int> sizes{16, 24, 32, 48, 64, 128, 256, 512};
    std::vector<QByteArray> images;
    for (int size : sizes) {
        images.push_back(Png(DrawLogo(size)));
    }

    QByteArray ico;
    AppendLe16(ico, 0);  // reserved
    AppendLe16(ico, 1);  // icon
    AppendLe16(ico, static_cast<quint16>(sizes.size()));
    quint32 offset = 6 + 16 * static_cast<quint32>(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        // A directory size byte of 0 stands for 256 or more; readers take the PNG's own.
        const int size = sizes[i];
        ico.append(static_cast<char>(size >= 256 ? 0 : size));
        ico.append(static_cast<char>(size >= 256 ? 0 : size));
        ico.append('\0');  // no palette
        ico.append('\0');
        AppendLe16(ico, 1);   // planes
        AppendLe16(ico, 32);  // bits per pixel
        AppendLe32(ico, static_cast<quint32>(images[i].size()));
        AppendLe32(ico, offset);
        offset += static_cast<quint32>(images[i].size());
    }
    for (const QByteArray& png : images) {
        ico.append(png);
    }

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(ico) != ico.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
