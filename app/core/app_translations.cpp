#include "core/app_translations.h"

#include <QHash>
#include <algorithm>

#include "core/vantor_app.h"

namespace vantor {

namespace {

using Entry = AppTranslations::Entry;

// The table as a hash, for the exact-entry lookup. Built once from the constant table.
const QHash<QString, QString>& exactEntries() {
  static const QHash<QString, QString> index = [] {
    const auto& table = AppTranslations::arabicToKurdish();
    QHash<QString, QString> hash;
    hash.reserve(static_cast<qsizetype>(table.size()));
    for (const auto& [key, value] : table) hash.insert(key, value);
    return hash;
  }();
  return index;
}

// The entries by key length in UTF-16 units, longest first. The order depends only on the
// constant table, so it is worked out once.
const std::vector<const Entry*>& entriesLongestFirst() {
  static const std::vector<const Entry*> order = [] {
    const auto& table = AppTranslations::arabicToKurdish();
    std::vector<const Entry*> entries;
    entries.reserve(table.size());
    for (const auto& entry : table) entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry* a, const Entry* b) { return a->first.size() > b->first.size(); });
    return entries;
  }();
  return order;
}

}  // namespace

QString AppTranslations::toKurdish(const QString& text) {
  const auto& exact = exactEntries();
  if (const auto it = exact.constFind(text); it != exact.cend()) return it.value();

  // Each key is replaced in the running text, so shorter keys also apply inside what the
  // longer ones put in and inside longer words.
  QString running = text;
  for (const Entry* entry : entriesLongestFirst()) running.replace(entry->first, entry->second);
  return running;
}

QString appText(const QString& text) {
  if (VantorApp::languageCode() == QLatin1String("ku")) return AppTranslations::toKurdish(text);
  return text;
}

}  // namespace vantor
