// The warnings the code under test prints while an instance lives.
#pragma once

#include <QStringList>
#include <QtGlobal>
#include <algorithm>

namespace vantor::testing {

// Holds a process-wide Qt message handler for its lifetime. Only the text of warnings is kept;
// messages of other types are dropped, not passed on.
class PrintedWarnings {
 public:
  PrintedWarnings() {
    // The list is static and outlives an instance, so what an earlier one collected is dropped
    // first.
    lines().clear();
    // A handler is a plain function pointer, so the lambda can capture nothing and reaches the
    // list through static lines().
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type == QtWarningMsg) lines() << text;
    });
  }
  ~PrintedWarnings() { qInstallMessageHandler(previous_); }
  PrintedWarnings(const PrintedWarnings&) = delete;
  PrintedWarnings& operator=(const PrintedWarnings&) = delete;

  static QStringList& lines() {
    static QStringList printed;
    return printed;
  }
  int startingWith(const QString& prefix) const {
    return static_cast<int>(std::count_if(lines().begin(), lines().end(),
                                          [&](const QString& line) { return line.startsWith(prefix); }));
  }
  std::string all() const { return lines().join(u'\n').toStdString(); }

 private:
  QtMessageHandler previous_;
};

}  // namespace vantor::testing
