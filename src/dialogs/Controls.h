#pragma once
// Small helpers for forms laid out by position, as the program's forms are designed.

#include <QLabel>
#include <QRect>
#include <QWidget>

// The widget's font at a height in pixels (the design gives heights, not point sizes).
inline void SetFontPixels(QWidget* widget, int pixels, bool bold = false) {
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    widget->setFont(font);
}

inline QLabel* PlaceLabel(const QString& text, QWidget* parent, const QRect& geometry) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
    return label;
}
