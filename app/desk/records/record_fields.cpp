#include "desk/records/record_fields.h"

#include <QLocale>

#include <cmath>

namespace vantor {

namespace {

bool isIntegral(const QMetaType& type) {
  switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

bool isFloating(const QMetaType& type) {
  return type.id() == QMetaType::Double || type.id() == QMetaType::Float;
}

}  // namespace

bool recordIsTrue(const QVariant& value) {
  return value.metaType().id() == QMetaType::Bool && value.toBool();
}

std::optional<QString> recordText(const QVariant& value) {
  const QMetaType type = value.metaType();
  if (type.id() == QMetaType::QString) return value.toString();
  if (isIntegral(type)) {
    if (type.id() == QMetaType::ULongLong || type.id() == QMetaType::ULong)
      return QString::number(value.toULongLong());
    return QString::number(value.toLongLong());
  }
  if (isFloating(type)) {
    const double number = value.toDouble();
    if (!std::isfinite(number)) return QString::number(number);
    if (number == std::trunc(number) && std::fabs(number) < 9.0e15)
      return QString::number(static_cast<qint64>(number));
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
  }
  return std::nullopt;
}

QString recordTextOr(const QVariant& value, const QString& fallback) {
  auto text = recordText(value);
  return text ? *text : fallback;
}

bool recordHasValue(const QVariant& value) {
  return value.isValid() && !value.isNull() && value.metaType().id() != QMetaType::Nullptr;
}

QStringList recordTextList(const QVariant& value) {
  QStringList texts;
  const int type = value.metaType().id();
  if (type == QMetaType::QStringList) return value.toStringList();
  if (type != QMetaType::QVariantList) return texts;
  const QVariantList list = value.toList();
  texts.reserve(list.size());
  for (const QVariant& element : list)
    if (element.metaType().id() == QMetaType::QString) texts.push_back(element.toString());
  return texts;
}

bool recordListContains(const QVariant& value, const QString& text) {
  const int type = value.metaType().id();
  if (type == QMetaType::QStringList) return value.toStringList().contains(text);
  if (type != QMetaType::QVariantList) return false;
  const QVariantList list = value.toList();
  for (const QVariant& element : list)
    if (element.metaType().id() == QMetaType::QString && element.toString() == text) return true;
  return false;
}

QVariantMap recordMap(const QVariant& value) {
  const int type = value.metaType().id();
  if (type == QMetaType::QVariantMap) return value.toMap();
  if (type == QMetaType::QVariantHash) {
    const QVariantHash hash = value.toHash();
    QVariantMap map;
    for (auto it = hash.begin(); it != hash.end(); ++it) map.insert(it.key(), it.value());
    return map;
  }
  return {};
}

bool recordHasDate(const QVariant& value) {
  if (!recordHasValue(value)) return false;
  if (value.metaType().id() == QMetaType::QString) return !value.toString().trimmed().isEmpty();
  return true;
}

}  // namespace vantor
