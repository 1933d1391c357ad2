#include "ui/text_translator.h"

namespace vantor {

TextTranslator::TextTranslator(Translate translate, QObject* parent)
    : QTranslator(parent), translate_(std::move(translate)) {}

QString TextTranslator::translate(const char*, const char* sourceText, const char*, int) const {
  if (!sourceText || !*sourceText) return {};
  const QByteArray key(sourceText);
  if (const auto found = cache_.constFind(key); found != cache_.constEnd()) return *found;
  const QString source = QString::fromUtf8(key);
  QString translated = translate_(source);
  // An empty answer tells Qt to keep the source text.
  if (translated == source) translated.clear();
  cache_.insert(key, translated);
  return translated;
}

}  // namespace vantor
