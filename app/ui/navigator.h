// The navigation stack of the window, driven from C++: push a page and wait for the result it
// pops with, pop with a result, or replace the whole stack. The window's navigation host (a
// StackView) shows what this stack holds; a test reads the stack instead.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPromise>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

namespace vantor {

// A page the program can show: its name (as analytics reports screens) and its QML file.
struct Route {
  QString name;
  QUrl page;
};

class Navigator : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int depth READ depth NOTIFY changed)
  Q_PROPERTY(QString current READ current NOTIFY changed)

 public:
  explicit Navigator(QObject* parent = nullptr);
  ~Navigator() override;

  // Shows the page on top and gives what it pops with; an invalid value when it popped without
  // a result or went with the whole stack.
  QCoro::Task<QVariant> push(Route route, QVariantMap properties = {});
  // Shows the page on top; whatever it pops with goes nowhere.
  void open(Route route, QVariantMap properties = {});
  // Takes the top page away, handing `result` to whoever pushed it. The last page stays.
  Q_INVOKABLE void pop(const QVariant& result = {});
  // Replaces every page with this one, fading it in (the splash's hand-over) or not.
  void replaceAll(Route route, QVariantMap properties = {}, bool fadeIn = false);

  int depth() const { return static_cast<int>(stack_.size()); }
  QString current() const { return stack_.empty() ? QString() : stack_.back().route.name; }
  QStringList routeNames() const;
  // The properties a page of the stack was shown with (0 is the bottom).
  QVariantMap properties(int index) const { return stack_.at(index).properties; }

 signals:
  void pushRequested(const QUrl& page, const QVariantMap& properties);
  void popRequested();
  void replaceAllRequested(const QUrl& page, const QVariantMap& properties, bool fadeIn);
  void changed();
  // A page became the current one (pushed, uncovered by a pop, or put in place of the stack).
  void routeShown(const QString& name);

 private:
  struct Entry {
    Route route;
    QVariantMap properties;
    std::shared_ptr<QPromise<QVariant>> result;
  };
  static void settle(Entry& entry, const QVariant& result);

  std::vector<Entry> stack_;
};

}  // namespace vantor
