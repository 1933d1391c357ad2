// The yardstick of the start-up benchmark: what Qt Quick Controls alone costs for a window with
// three Arabic controls in the Material style, right to left.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QQmlApplicationEngine engine;
  QObject::connect(
      &engine, &QQmlApplicationEngine::objectCreationFailed, &application, [] { QCoreApplication::exit(1); },
      Qt::QueuedConnection);
  engine.load(QUrl(QStringLiteral("qrc:/BareWindow/BareWindow.qml")));
  return application.exec();
}
