// The README's pictures of dialogs: the widget as the offscreen platform
// draws it, under a plain title bar that carries its caption (offscreen
// windows have no window manager to draw one).
#pragma once

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace guitest {

inline QImage Framed(QWidget* widget)
{
    widget->repaint();
    const QPixmap body = widget->grab();
    const int bar = 26;
    QImage image(body.width() + 2, body.height() + bar + 1, QImage::Format_RGB32);
    image.fill(QColor(0x4a, 0x55, 0x66));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, bar);
    gradient.setColorAt(0, QColor(0x5b, 0x6b, 0x80));
    gradient.setColorAt(1, QColor(0x41, 0x4c, 0x5c));
    painter.fillRect(QRect(0, 0, image.width(), bar), gradient);
    QFont font = widget->font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(10, 0, image.width() - 40, bar), Qt::AlignVCenter | Qt::AlignLeft, widget->windowTitle());
    const QPointF c(image.width() - 15, bar / 2.0);
    painter.setPen(QPen(Qt::white, 1.6));
    painter.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
    painter.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
    painter.drawPixmap(1, bar, body);
    painter.end();
    return image;
}

}  // namespace guitest
