// Draws the program's images into a folder: `qx_draw_images <folder>`.
// Every PNG is drawn at 1x and 2x ("name@2x.png") from the same vector outline on a
// 16-unit grid, so both sizes stay consistent; the donation badge is an opaque BMP.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

// Shared palette. kFolder also fills the pencil body in kEditFile, and kRed marks the delete
// cross, the pencil's end band and the heart.
const QColor kSlate(0x3c, 0x46, 0x50);
const QColor kBlue(0x2f, 0x7b, 0xd8);
const QColor kFolder(0xe8, 0xb6, 0x4a);
const QColor kFolderEdge(0xb5, 0x84, 0x1f);
const QColor kGreen(0x2e, 0x9e, 0x5b);
const QColor kRed(0xd6, 0x45, 0x45);
const QColor kPaper(0xff, 0xff, 0xff);

using Drawing = std::function<void(QPainter&)>;

// Round caps and joins keep line ends and corners soft at both 1x and 2x.
QPen stroke(const QColor& colour, double width = 1.6)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// An open polyline from a to tip to b with no fill, so only the two strokes show.
void chevron(QPainter& p, QPointF a, QPointF tip, QPointF b, const QColor& colour)
{
    p.setPen(stroke(colour, 1.8));
    p.setBrush(Qt::NoBrush);
    QPainterPath path(a);
    path.lineTo(tip);
    path.lineTo(b);
    p.drawPath(path);
}

// An arrow along a vertical line from y0 to y1 (head at y1).
void verticalArrow(QPainter& p, double x, double y0, double y1, const QColor& colour)
{
    p.setPen(stroke(colour, 1.8));
    p.drawLine(QPointF(x, y0), QPointF(x, y1));
    // d puts the head's wings on the tail side of the tip. For kUpload, y0 = 11 and y1 = 2.5 give
    // d = 3.5 and wings at (4.5, 6) and (11.5, 6).
    const double d = y1 < y0 ? 3.5 : -3.5;
    QPainterPath head(QPointF(x - 3.5, y1 + d));
    head.lineTo(QPointF(x, y1));
    head.lineTo(QPointF(x + 3.5, y1 + d));
    p.drawPath(head);
}

void tray(QPainter& p)
{
    p.setPen(stroke(kSlate, 1.4));
    // An open U from y = 10.5 down to 13.5 and back up, drawn under the upload and download
    // arrows.
    QPainterPath path(QPointF(2.5, 10.5));
    path.lineTo(QPointF(2.5, 13.5));
    path.lineTo(QPointF(13.5, 13.5));
    path.lineTo(QPointF(13.5, 10.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void folder(QPainter& p, QRectF body)
{
    p.setPen(QPen(kFolderEdge, 1.0));
    p.setBrush(kFolder);
    QPainterPath tab;
    // The left edge rises 1.5 above the body's top, runs 4.5 right, then slopes down to x + 6.0,
    // and the outline follows the body from there.
    tab.moveTo(body.left(), body.top() + 1.5);
    tab.lineTo(body.left(), body.top() - 1.5);
    tab.lineTo(body.left() + 4.5, body.top() - 1.5);
    tab.lineTo(body.left() + 6.0, body.top());
    tab.lineTo(body.right(), body.top());
    tab.lineTo(body.right(), body.bottom());
    tab.lineTo(body.left(), body.bottom());
    tab.closeSubpath();
    p.drawPath(tab);
    p.setPen(QPen(kFolder.lighter(115), 1.0));
    p.drawLine(QPointF(body.left() + 1, body.top() + 1.5), QPointF(body.right() - 1, body.top() + 1.5));
}

void document(QPainter& p, QRectF r)
{
    p.setPen(QPen(kSlate, 1.0));
    p.setBrush(kPaper);
    QPainterPath page;
    page.moveTo(r.left(), r.top());
    // The top-right corner is cut by 3 units for a folded page.
    page.lineTo(r.right() - 3, r.top());
    page.lineTo(r.right(), r.top() + 3);
    page.lineTo(r.right(), r.bottom());
    page.lineTo(r.left(), r.bottom());
    page.closeSubpath();
    p.drawPath(page);
    p.setPen(QPen(kSlate.lighter(170), 1.0));
    // Rule lines sit 2 apart, from 3 below the top until 1.5 above the bottom. For kCopy's first
    // page (top 1.5, bottom 12) they fall at 4.5, 6.5 and 8.5; 10.5 is not below the limit of
    // 10.5.
    for (double y = r.top() + 3; y < r.bottom() - 1.5; y += 2)
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
}

// DirDown and DirLeft are drawn 12 units wide (see main), so x = 6 is the centre of DirDown.
const Drawing kDirDown = [](QPainter& p) { chevron(p, {2.5, 6}, {6, 9.5}, {9.5, 6}, kSlate); };
const Drawing kDirLeft = [](QPainter& p) { chevron(p, {4.5, 4.5}, {8, 8}, {4.5, 11.5}, kSlate); };
// Two chevrons with tips at x = 4 and x = 8.5 and their arms to the right.
const Drawing kDirPreMore = [](QPainter& p) {
    chevron(p, {7.5, 4.5}, {4, 8}, {7.5, 11.5}, kSlate);
    chevron(p, {12, 4.5}, {8.5, 8}, {12, 11.5}, kSlate);
};
const Drawing kUpload = [](QPainter& p) {
    tray(p);
    verticalArrow(p, 8, 11, 2.5, kBlue);
};
const Drawing kDownload = [](QPainter& p) {
    tray(p);
    verticalArrow(p, 8, 2, 10.5, kBlue);
};
const Drawing kNewFolder = [](QPainter& p) {
    // The folder is drawn first, then a green disc over its lower right corner carrying a white
    // plus 4 units across.
    folder(p, QRectF(1.5, 4.5, 11, 9));
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QPointF(12, 11.5), 3.8, 3.8);
    p.setPen(stroke(kPaper, 1.4));
    p.drawLine(QPointF(12, 9.5), QPointF(12, 13.5));
    p.drawLine(QPointF(10, 11.5), QPointF(14, 11.5));
};
const Drawing kEditFile = [](QPainter& p) {
    p.setPen(stroke(kSlate, 1.2));
    p.drawLine(QPointF(2, 14), QPointF(14, 14));
    // save/restore keeps the rotation about (8.5, 7.5) to the pencil only.
    p.save();
    p.translate(8.5, 7.5);
    p.rotate(45);
    p.setPen(QPen(kSlate, 1.0));
    p.setBrush(kFolder);
    // The body is 9 long along the rotated axis, with an eraser band at its top and a white
    // triangular tip below.
    p.drawRect(QRectF(-1.8, -6.5, 3.6, 9));
    p.setBrush(kRed.lighter(130));
    p.drawRect(QRectF(-1.8, -7.5, 3.6, 1.8));
    QPainterPath tip(QPointF(-1.8, 2.5));
    tip.lineTo(QPointF(0, 5.5));
    tip.lineTo(QPointF(1.8, 2.5));
    tip.closeSubpath();
    p.setBrush(kPaper);
    p.drawPath(tip);
    p.restore();
};
const Drawing kDelete = [](QPainter& p) {
    p.setPen(QPen(kSlate, 1.1));
    p.setBrush(kPaper);
    QPainterPath bin;
    // A bin narrowing from 9 wide at the top to 7 at the bottom, with lid and handle lines above
    // it.
    bin.moveTo(3.5, 4.5);
    bin.lineTo(12.5, 4.5);
    bin.lineTo(11.5, 14.5);
    bin.lineTo(4.5, 14.5);
    bin.closeSubpath();
    p.drawPath(bin);
    p.setPen(stroke(kSlate, 1.4));
    p.drawLine(QPointF(2, 3.5), QPointF(14, 3.5));
    p.drawLine(QPointF(6.5, 1.8), QPointF(9.5, 1.8));
    p.setPen(stroke(kRed, 1.4));
    p.drawLine(QPointF(6, 7), QPointF(10, 12));
    p.drawLine(QPointF(10, 7), QPointF(6, 12));
};
const Drawing kUpPath = [](QPainter& p) {
    p.setPen(stroke(kBlue, 1.8));
    p.setBrush(Qt::NoBrush);
    // An L from the lower right, rounded at its corner by the quadratic curve, rising to the arrow
    // head at (4.5, 3).
    QPainterPath path(QPointF(13, 13.5));
    path.lineTo(QPointF(6, 13.5));
    path.quadTo(QPointF(4.5, 13.5), QPointF(4.5, 12));
    path.lineTo(QPointF(4.5, 3));
    p.drawPath(path);
    QPainterPath head(QPointF(1, 6.5));
    head.lineTo(QPointF(4.5, 3));
    head.lineTo(QPointF(8, 6.5));
    p.drawPath(head);
};
const Drawing kRefresh = [](QPainter& p) {
    p.setPen(stroke(kBlue, 1.8));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree: the arc starts at 60° and runs 280° counterclockwise
    // to 340°, leaving an 80° gap on the right.
    p.drawArc(QRectF(2.5, 2.5, 11, 11), 60 * 16, 280 * 16);
    // The head sits on the arc's open end, pointing along it.
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    QPainterPath head(QPointF(13.8, 1.6));
    head.lineTo(QPointF(14.2, 7.2));
    head.lineTo(QPointF(8.9, 5.2));
    head.closeSubpath();
    p.drawPath(head);
};
const Drawing kCopy = [](QPainter& p) {
    document(p, QRectF(1.5, 1.5, 8.5, 10.5));
    document(p, QRectF(6, 4.5, 8.5, 10.5));
};

QImage render(int width, int height, int scale, const Drawing& draw)
{
    // Premultiplied ARGB starting transparent; scale maps each grid unit to scale pixels, so width
    // 12 at scale 2 gives a 24 x 32 image.
    QImage image(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    draw(p);
    p.end();
    return image;
}

QImage donate(int scale)
{
    const int w = 96, h = 28;
    // RGB32 has no alpha channel, so the badge is opaque.
    QImage image(w * scale, h * scale, QImage::Format_RGB32);
    image.fill(QColor(0xfd, 0xf1, 0xf1));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(scale, scale);
    p.setPen(QPen(QColor(0xe6, 0xb3, 0xb3), 1.0));
    p.setBrush(Qt::NoBrush);
    // The 0.5 offset puts the 1-unit border on pixel centres at 1x.
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 4, 4);
    // A heart from two arcs and a point.
    QPainterPath heart(QPointF(17, 21));
    // Both cubics run between the bottom point (17, 21) and the notch at (17, 10), mirrored about
    // x = 17.
    heart.cubicTo(QPointF(6, 14), QPointF(9, 5.5), QPointF(17, 10));
    heart.cubicTo(QPointF(25, 5.5), QPointF(28, 14), QPointF(17, 21));
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawPath(heart);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    font.setWeight(QFont::Bold);
    p.setFont(font);
    p.setPen(kSlate);
    // The text starts at x = 30, right of the heart, and its box ends 4 units before the right
    // edge.
    p.drawText(QRectF(30, 0, w - 34, h), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Donate"));
    p.end();
    return image;
}

bool save(const QImage& image, const QString& path)
{
    // QImage picks the format from the file suffix, which is PNG or BMP here.
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Created before anything else, as donate draws text with a QFont.
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qx_draw_images <folder>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    struct Entry {
        const char* name;
        int width;
        const Drawing* draw;
    };
    // Every entry is rendered 16 units high; the width is 12 or 16 units.
    const Entry entries[] = {
        {"DirDown", 12, &kDirDown},          {"DirLeft", 12, &kDirLeft},
        {"DirPreMore", 16, &kDirPreMore},    {"ToolUpload", 16, &kUpload},
        {"ToolDownload", 16, &kDownload},    {"ToolNewFolder", 16, &kNewFolder},
        {"ToolEditFile", 16, &kEditFile},    {"ToolDelete", 16, &kDelete},
        {"ToolUpPath", 16, &kUpPath},        {"ToolRefresh", 16, &kRefresh},
        {"ToolCopy", 16, &kCopy},
    };
    bool ok = true;
    // ok &= does not stop the loop, so every image is attempted, and exit code 1 reports any
    // failure.
    for (const Entry& e : entries) {
        const QString base = dir.filePath(QString::fromLatin1(e.name));
        ok &= save(render(e.width, 16, 1, *e.draw), base + QStringLiteral(".png"));
        ok &= save(render(e.width, 16, 2, *e.draw), base + QStringLiteral("@2x.png"));
    }
    ok &= save(donate(1), dir.filePath(QStringLiteral("Donate.bmp")));
    ok &= save(donate(2), dir.filePath(QStringLiteral("Donate@2x.bmp")));
    return ok ? 0 : 1;
}
