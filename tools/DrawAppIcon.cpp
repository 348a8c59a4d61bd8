// qxsftp_draw_icon resources/img: draws the program's icon (AppIcon<size>.png) at the sizes
// the desktop asks for. Two panes with a transfer between them, on a blue tile.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

void drawArrow(QPainter& p, QPointF from, QPointF to, qreal width, const QColor& colour)
{
    // The head reaches 1.9 shaft widths to each side of the axis and the same distance along it.
    // For width 18 that is 34.2 units.
    const qreal head = width * 1.9;
    // The head's base sits before the tip in the direction of travel. One outline therefore serves
    // both the right-pointing and the left-pointing arrow.
    const qreal dir = to.x() > from.x() ? 1.0 : -1.0;
    QPainterPath path;
    // The shaft starts at from.y and its head is centred on to.y. Both calls below pass equal
    // heights, so the shafts are level.
    path.moveTo(from.x(), from.y() - width / 2);
    path.lineTo(to.x() - dir * head, to.y() - width / 2);
    path.lineTo(to.x() - dir * head, to.y() - head);
    path.lineTo(to.x(), to.y());
    path.lineTo(to.x() - dir * head, to.y() + head);
    path.lineTo(to.x() - dir * head, to.y() + width / 2);
    path.lineTo(from.x(), from.y() + width / 2);
    path.closeSubpath();
    // A faint dark edge a quarter of the shaft width thick (4.5 units for width 18) sets the arrow
    // off against the white panes.
    p.setPen(QPen(QColor(0, 0, 0, 60), width * 0.25));
    p.setBrush(colour);
    p.drawPath(path);
}

// Each sample session gets a fresh id and a password scrambled with a key derived from that id.
// AddGroup follows SaveSession so the session's group is recorded as well as the session.
QImage draw(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below is drawn on a 256-unit square. This scale maps it to the requested size,
    // 0.0625 for the 16-pixel icon, so every size is drawn as vectors at its own scale.
    p.scale(size / 256.0, size / 256.0);

    // The tile.
    QLinearGradient tile(0, 0, 0, 256);
    tile.setColorAt(0, QColor(0x3a, 0x7b, 0xd5));
    tile.setColorAt(1, QColor(0x1d, 0x4e, 0x9a));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    // The tile leaves an 8-unit transparent margin on each side: 8 + 240 + 8 = 256.
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

    // Two panes: the local side and the server side.
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawRoundedRect(QRectF(34, 56, 80, 150), 12, 12);
    p.drawRoundedRect(QRectF(142, 56, 80, 150), 12, 12);
    p.setBrush(QColor(0x1d, 0x4e, 0x9a, 110));
    for (int row = 0; row < 4; ++row) {
        // The four bars stand 18 units apart from y 128. The last ends at 128 + 54 + 8 = 190,
        // inside panes that end at 206.
        p.drawRoundedRect(QRectF(46, 128 + row * 18, 56, 8), 4, 4);
        p.drawRoundedRect(QRectF(154, 128 + row * 18, 56, 8), 4, 4);
    }
    // A lock on the server side: the transfer is secure.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x1d, 0x4e, 0x9a), 7));
    // Qt arc angles are in sixteenths of a degree, so 180 * 16 draws the upper half circle, the
    // shackle above the lock body drawn next.
    p.drawArc(QRectF(168, 70, 28, 30), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1d, 0x4e, 0x9a));
    p.drawRoundedRect(QRectF(162, 86, 40, 28), 5, 5);
    // The local side: a folder.
    p.setBrush(QColor(0xf2, 0xb1, 0x34));
    QPainterPath folder;
    folder.moveTo(50, 80);
    folder.lineTo(66, 80);
    folder.lineTo(72, 86);
    folder.lineTo(98, 86);
    folder.lineTo(98, 114);
    folder.lineTo(50, 114);
    folder.closeSubpath();
    p.drawPath(folder);

    // The transfer both ways.
    drawArrow(p, QPointF(88, 96), QPointF(170, 96), 18, QColor(0x2f, 0xbf, 0x71));
    drawArrow(p, QPointF(168, 176), QPointF(86, 176), 18, QColor(0xf0, 0x7b, 0x3f));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qxsftp_draw_icon OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // The first save that fails ends the run with code 1, and the remaining sizes are not written.
    // For size 48 the file is OUTDIR/AppIcon48.png.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString path = out.filePath(QStringLiteral("AppIcon%1.png").arg(size));
        if (!draw(size).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
