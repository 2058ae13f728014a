/*
 * Paints the icon with QPainter calls alone, in layers: tile, stations, then arrows on top.
 * AppIcon calls DrawAppIcon once for each listed size, so small sizes are redrawn rather than
 * shrunk from a large picture. Coordinates are grid units; the painter's scale turns them into
 * pixels.
 */
#include "res/app_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Shapes are laid out on a 48-unit grid and scaled, so the small sizes keep the layout.
constexpr qreal kGrid = 48.0;

// Meant for level arrows: only the x direction counts. The shaft stops short of the point and runs
// a little into the head, so no gap shows: at width 2.8 it ends 6.16 units before the tip, and the
// head's base lies 8.008 before it.
void DrawArrow(QPainter& p, QPointF from, QPointF to, const QColor& color, qreal width) {
  const qreal dir = to.x() > from.x() ? 1.0 : -1.0;
  const qreal head = width * 2.2;
  QPen pen(color, width, Qt::SolidLine, Qt::FlatCap);
  p.setPen(pen);
  p.drawLine(from, QPointF(to.x() - dir * head, to.y()));
  QPainterPath tip;
  tip.moveTo(to);
  tip.lineTo(to.x() - dir * head * 1.3, to.y() - head);
  tip.lineTo(to.x() - dir * head * 1.3, to.y() + head);
  tip.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPath(tip);
}

}  // namespace

QImage DrawAppIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // At 16 pixels one grid unit is a third of a pixel.
  p.scale(size / kGrid, size / kGrid);

  QLinearGradient tile(0, 0, 0, kGrid);
  tile.setColorAt(0.0, QColor(0x1F, 0x4E, 0x79));
  tile.setColorAt(1.0, QColor(0x12, 0x2B, 0x45));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(1, 1, kGrid - 2, kGrid - 2), 9, 9);

  // Left station: a mast with its signal; right station: a server block.
  const QColor station(0xE8, 0xF1, 0xF8);
  p.setBrush(station);
  p.drawRect(QRectF(8, 14, 4, 22));
  p.drawEllipse(QPointF(10, 12), 4, 4);
  p.drawRoundedRect(QRectF(34, 12, 8, 24), 1.5, 1.5);
  p.setBrush(QColor(0x1F, 0x4E, 0x79));
  p.drawRect(QRectF(36, 17, 4, 2));
  p.drawRect(QRectF(36, 23, 4, 2));
  p.drawRect(QRectF(36, 29, 4, 2));

  DrawArrow(p, QPointF(15, 17), QPointF(31, 17), QColor(0x7F, 0xD3, 0xFF), 2.8);
  DrawArrow(p, QPointF(31, 31), QPointF(15, 31), QColor(0xFF, 0xB3, 0x47), 2.8);
  p.end();
  return image;
}

QIcon AppIcon() {
  QIcon icon;
  for (int size : kAppIconSizes) icon.addPixmap(QPixmap::fromImage(DrawAppIcon(size)));
  return icon;
}
