#include "ui/window_snapshot.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

namespace vantor {

WindowSnapshot::WindowSnapshot(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void WindowSnapshot::capture() {
  if (!window()) return;
  // Hidden while the window renders for the picture, so the old picture is not in the new one.
  const bool wasVisible = isVisible();
  setVisible(false);
  image_ = window()->grabWindow();
  setVisible(wasVisible);
  imageChanged_ = true;
  update();
}

void WindowSnapshot::release() {
  image_ = QImage();
  imageChanged_ = true;
  update();
}

QSGNode* WindowSnapshot::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
  auto* node = static_cast<QSGImageNode*>(oldNode);
  if (image_.isNull()) {
    delete node;
    return nullptr;
  }
  if (!node) node = window()->createImageNode();
  if (imageChanged_ || !node->texture()) {
    node->setTexture(window()->createTextureFromImage(image_));
    node->setOwnsTexture(true);
    imageChanged_ = false;
  }
  node->setRect(boundingRect());
  return node;
}

}  // namespace vantor
