// A picture of the whole window as it stands, laid over it: the theme switch shows the old
// theme's picture and fades it out over the new one, so every control changes together.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickItem>

namespace vantor {

class WindowSnapshot : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit WindowSnapshot(QQuickItem* parent = nullptr);

  // Takes the picture now (the window renders once, synchronously).
  Q_INVOKABLE void capture();
  // Lets the picture go.
  Q_INVOKABLE void release();

 protected:
  QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData*) override;

 private:
  QImage image_;
  bool imageChanged_ = false;
};

}  // namespace vantor
