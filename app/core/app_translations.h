// Texts are written in Arabic and translated at display time: `appText` gives the Kurdish form
// when the Kurdish language is chosen and the text unchanged otherwise.
#pragma once

#include <QString>
#include <utility>
#include <vector>

namespace vantor {

class AppTranslations {
 public:
  AppTranslations() = delete;

  using Entry = std::pair<QString, QString>;

  // The Arabic-to-Kurdish table, in its own order; keys are unique.
  static const std::vector<Entry>& arabicToKurdish();

  // The Kurdish form of a text: the exact entry when the text is a key, else the text with every
  // key replaced by its value, longest keys first.
  static QString toKurdish(const QString& text);
};

QString appText(const QString& text);

}  // namespace vantor
