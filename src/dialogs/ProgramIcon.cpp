#include "dialogs/ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// A device (a chip with its pins) receiving a download arrow, drawn rather than shipped so the
// program needs no resource files.
QPixmap Draw(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1F, 0x4E, 0x79));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);

    // The chip.
    p.setBrush(QColor(0xE8, 0xEC, 0xF0));
    for (int i = 0; i < 4; ++i) {
        p.drawRect(QRectF(17 + i * 9, 44, 4, 10));
        p.drawRect(QRectF(17 + i * 9, 30, 4, 4));
    }
    p.drawRoundedRect(QRectF(12, 33, 40, 14), 2, 2);

    // The arrow into it.
    p.setBrush(QColor(0x5C, 0xD6, 0x5C));
    QPainterPath arrow;
    arrow.moveTo(27, 8);
    arrow.lineTo(37, 8);
    arrow.lineTo(37, 18);
    arrow.lineTo(44, 18);
    arrow.lineTo(32, 30);
    arrow.lineTo(20, 18);
    arrow.lineTo(27, 18);
    arrow.closeSubpath();
    p.drawPath(arrow);
    return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
        icon.addPixmap(Draw(size));
    return icon;
}
