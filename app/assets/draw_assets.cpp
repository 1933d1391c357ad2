// Draws the program's logo and the welcome screen's background at build time, so the pictures
// live in the repository as code rather than as binary files.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const QColor kBlue(0x19, 0x76, 0xD2);
const QColor kTeal(0x00, 0xA8, 0x84);

void drawCross(QPainter& p, QPointF centre, qreal size, const QColor& colour) {
  const qreal arm = size / 3.0;
  QPainterPath path;
  path.addRoundedRect(QRectF(centre.x() - arm / 2, centre.y() - size / 2, arm, size), arm * 0.22, arm * 0.22);
  path.addRoundedRect(QRectF(centre.x() - size / 2, centre.y() - arm / 2, size, arm), arm * 0.22, arm * 0.22);
  p.fillPath(path.simplified(), colour);
}

void drawCapsule(QPainter& p, QPointF centre, qreal length, qreal angle) {
  const qreal thickness = length * 0.36;
  p.save();
  p.translate(centre);
  p.rotate(angle);
  const QRectF body(-length / 2, -thickness / 2, length, thickness);
  QPainterPath capsule;
  capsule.addRoundedRect(body, thickness / 2, thickness / 2);
  p.setPen(Qt::NoPen);
  p.setClipPath(capsule);
  p.fillRect(QRectF(body.left(), body.top(), length / 2, thickness), QColor(255, 255, 255));
  p.fillRect(QRectF(0, body.top(), length / 2, thickness), QColor(0xFF, 0xD5, 0x4F));
  p.setClipping(false);
  p.setPen(QPen(QColor(0, 0, 0, 40), length * 0.02));
  p.drawPath(capsule);
  p.restore();
}

QImage drawLogo(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient background(0, 0, size, size);
  background.setColorAt(0, kBlue);
  background.setColorAt(1, kTeal);
  p.fillRect(image.rect(), background);
  // A soft light from the upper corner.
  QRadialGradient light(QPointF(size * 0.25, size * 0.2), size * 0.8);
  light.setColorAt(0, QColor(255, 255, 255, 70));
  light.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillRect(image.rect(), light);
  // A map pin holding a cross: a medicine found near you.
  const QPointF pin(size * 0.5, size * 0.44);
  const qreal r = size * 0.26;
  QPainterPath marker;
  marker.addEllipse(pin, r, r);
  QPainterPath tip;
  tip.moveTo(pin.x() - r * 0.72, pin.y() + r * 0.7);
  tip.lineTo(pin.x(), pin.y() + r * 1.75);
  tip.lineTo(pin.x() + r * 0.72, pin.y() + r * 0.7);
  tip.closeSubpath();
  p.fillPath((marker + tip).simplified(), QColor(255, 255, 255));
  drawCross(p, pin, r * 1.15, kTeal);
  drawCapsule(p, QPointF(size * 0.76, size * 0.78), size * 0.26, -35);
  return image;
}

QImage drawBackground(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, width, height);
  sky.setColorAt(0, QColor(0x0D, 0x47, 0xA1));
  sky.setColorAt(0.55, QColor(0x15, 0x65, 0xC0));
  sky.setColorAt(1, QColor(0x00, 0x89, 0x7B));
  p.fillRect(image.rect(), sky);
  // Large soft circles, like lights in a pharmacy window.
  const struct {
    qreal x, y, r;
    int alpha;
  } glows[] = {{0.15, 0.2, 0.35, 60}, {0.85, 0.15, 0.3, 45}, {0.7, 0.85, 0.45, 50}, {0.3, 0.9, 0.25, 35}};
  for (const auto& g : glows) {
    QRadialGradient glow(QPointF(g.x * width, g.y * height), g.r * width);
    glow.setColorAt(0, QColor(255, 255, 255, g.alpha));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(image.rect(), glow);
  }
  // A quiet pattern of crosses and capsules, laid out for a 1920 pixel wide picture whatever
  // the width.
  const qreal scale = width / 1920.0;
  const qreal step = 150 * scale;
  for (int row = 0; row * step < height + step; ++row) {
    for (int col = 0; col * step < width + step; ++col) {
      const QPointF centre(col * step + (row % 2 ? step / 2 : 0), row * step);
      if ((row + col) % 3 == 0) {
        p.setOpacity(0.10);
        drawCapsule(p, centre, 56 * scale, (row * 37 + col * 53) % 180);
      } else {
        p.setOpacity(0.08);
        drawCross(p, centre, 34 * scale, QColor(255, 255, 255));
      }
    }
  }
  p.setOpacity(1);
  return image;
}

// The logo with its corners rounded: `radius` is the corner's share of the side, as the screens
// show it.
QImage roundLogo(const QImage& logo, qreal radius) {
  QImage image(logo.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath corners;
  corners.addRoundedRect(QRectF(logo.rect()), radius * logo.width(), radius * logo.height());
  p.setClipPath(corners);
  p.drawImage(0, 0, logo);
  return image;
}

qreal smoothstep(qreal edge0, qreal edge1, qreal x) {
  const qreal t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// The welcome screen's logo: the rounded logo over a soft light-blue glow around it. The picture
// is `logoSide + 2 * margin` logical pixels wide, the logo in its middle, drawn at `scale`
// physical pixels per logical one. The glow is a rounded rectangle whose strength falls off
// smoothly over `glowRadius` beyond the logo's edge (the usual rectangular glow: a smooth step
// across the edge in each direction, the product sharpened by `spread`).
QImage drawWelcomeLogo(const QImage& logo, int logoSide, qreal logoRadius, qreal glowRadius, qreal spread,
                       QColor colour, int scale) {
  // The glow's corner reaches as far again as its radius, and is as round as the logo's corner
  // plus the glow.
  const qreal glowCorner = logoRadius + glowRadius;
  const qreal margin = glowRadius + glowCorner;
  const qreal side = logoSide + 2 * margin;
  const int pixels = qRound(side * scale);
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const qreal inverseSpread = 1.0 - spread;
  const qreal reach = (inverseSpread * inverseSpread * glowRadius + 2 * glowCorner) / side;
  const qreal halfSpread = spread / 2;
  for (int y = 0; y < pixels; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    const qreal v = (y + 0.5) / pixels;
    const qreal vertical = smoothstep(0, reach, 0.5 - std::abs(0.5 - v));
    for (int x = 0; x < pixels; ++x) {
      const qreal u = (x + 0.5) / pixels;
      const qreal strength = smoothstep(0, reach, 0.5 - std::abs(0.5 - u)) * vertical;
      const qreal m = std::clamp((strength - halfSpread) / (1 - 2 * halfSpread), 0.0, 1.0);
      const qreal a = colour.alphaF() * m * m;
      line[x] = qRgba(qRound(colour.red() * a), qRound(colour.green() * a), qRound(colour.blue() * a),
                      qRound(255 * a));
    }
  }
  QPainter p(&image);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRectF(margin * scale, margin * scale, logoSide * scale, logoSide * scale),
              roundLogo(logo, logoRadius / logoSide));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: draw_assets LOGO.png SPLASH_LOGO.png WELCOME_LOGO.png BACKGROUND.png\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  // Sized for what the screens show (the logo at 156 logical pixels at most, the background behind
  // a window of 1280 by 720 by default): every pixel of a picture is held in memory, decoded,
  // while it is shown, and once more as a texture where the scene is drawn with OpenGL.
  const QImage logo = drawLogo(320);
  if (!logo.save(QString::fromLocal8Bit(argv[1]))) return 1;
  // The splash shows the logo 156 pixels wide with corners of 32.
  if (!roundLogo(logo, 32.0 / 156).save(QString::fromLocal8Bit(argv[2]))) return 1;
  // The welcome screen shows it 104 pixels wide with corners of 24, in a glow reaching 18 pixels
  // out, drawn twice as fine for high-density screens.
  const QImage welcome = drawWelcomeLogo(logo, 104, 24, 18, 0.15, QColor(0x64, 0xB5, 0xF6, 0x66), 2);
  if (!welcome.save(QString::fromLocal8Bit(argv[3]))) return 1;
  if (!drawBackground(1280, 800).save(QString::fromLocal8Bit(argv[4]))) return 1;
  return 0;
}
