// Fixed texts of the views are written in QML as qsTr("<the Arabic text>"); this translator
// gives each its form in the language in force, through the program's own translation
// function. When the language changes, the engine is told to retranslate, and every binding
// that asked for a text evaluates again.
#pragma once

#include <QHash>
#include <QTranslator>

#include <functional>

namespace vantor {

class TextTranslator : public QTranslator {
 public:
  // Gives a text's form in the language in force (the text itself when it needs none).
  using Translate = std::function<QString(const QString&)>;

  explicit TextTranslator(Translate translate, QObject* parent = nullptr);

  QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                    int n = -1) const override;
  bool isEmpty() const override { return false; }

  // The language changed: forget the texts translated so far.
  void forget() { cache_.clear(); }

 private:
  Translate translate_;
  mutable QHash<QByteArray, QString> cache_;
};

}  // namespace vantor
