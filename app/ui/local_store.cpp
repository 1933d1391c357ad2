#include "ui/local_store.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <memory>


namespace vantor {
namespace {

constexpr int kFormatVersion = 1;

const char* typeName(int type) {
  static const char* const names[] = {"string", "bool", "int", "double", "string_list"};
  return names[type];
}

std::unique_ptr<LocalStore>& instanceSlot() {
  static std::unique_ptr<LocalStore> store;
  return store;
}

}  // namespace

LocalStore::LocalStore(QString filePath) : filePath_(std::move(filePath)) { load(); }

LocalStore& LocalStore::instance() {
  auto& slot = instanceSlot();
  if (!slot) qFatal("the program's local store was not opened (LocalStore::setInstancePath)");
  return *slot;
}

void LocalStore::setInstancePath(const QString& filePath) {
  instanceSlot() = std::make_unique<LocalStore>(filePath);
}

void LocalStore::load() {
  QFile file(filePath_);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    qWarning().noquote() << "local store: cannot read" << filePath_ << "-" << file.errorString()
                         << "- starting with defaults";
    return;
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
  file.close();
  if (error.error != QJsonParseError::NoError || !doc.isObject() ||
      !doc.object().value("values").isObject()) {
    const QString aside =
        filePath_ + ".corrupt-" + QDateTime::currentDateTimeUtc().toString("yyyyMMddHHmmss");
    QFile::rename(filePath_, aside);
    qWarning().noquote() << "local store: the file" << filePath_
                         << "is corrupt; starting with defaults, the old file is kept as" << aside;
    return;
  }
  const QJsonObject values = doc.object().value("values").toObject();
  for (auto it = values.begin(); it != values.end(); ++it) {
    const QJsonObject entry = it.value().toObject();
    const QString type = entry.value("type").toString();
    const QJsonValue data = entry.value("value");
    // A single damaged entry is dropped; the rest of the file still counts.
    if (type == "string" && data.isString()) {
      values_.insert(it.key(), {Type::text, data.toString()});
    } else if (type == "bool" && data.isBool()) {
      values_.insert(it.key(), {Type::boolean, data.toBool()});
    } else if (type == "int" && data.isDouble()) {
      values_.insert(it.key(), {Type::integer, static_cast<qint64>(data.toDouble())});
    } else if (type == "int" && data.isString()) {
      bool ok = false;
      const qint64 number = data.toString().toLongLong(&ok);
      if (ok) values_.insert(it.key(), {Type::integer, number});
    } else if (type == "double" && data.isDouble()) {
      values_.insert(it.key(), {Type::real, data.toDouble()});
    } else if (type == "string_list" && data.isArray()) {
      QStringList list;
      for (const QJsonValue& item : data.toArray()) list.append(item.toString());
      values_.insert(it.key(), {Type::textList, list});
    } else {
      qWarning().noquote() << "local store: ignoring the unreadable entry" << it.key();
    }
  }
}

void LocalStore::save() const {
  QJsonObject values;
  for (auto it = values_.begin(); it != values_.end(); ++it) {
    QJsonObject entry{{"type", typeName(static_cast<int>(it->type))}};
    switch (it->type) {
      case Type::text:
        entry["value"] = it->data.toString();
        break;
      case Type::boolean:
        entry["value"] = it->data.toBool();
        break;
      // 64-bit integers are kept as text: JSON numbers lose precision past 2^53.
      case Type::integer:
        entry["value"] = QString::number(it->data.toLongLong());
        break;
      case Type::real:
        entry["value"] = it->data.toDouble();
        break;
      case Type::textList:
        entry["value"] = QJsonArray::fromStringList(it->data.toStringList());
        break;
    }
    values.insert(it.key(), entry);
  }
  const QJsonObject root{{"version", kFormatVersion}, {"values", values}};

  QDir().mkpath(QFileInfo(filePath_).absolutePath());
  // The file holds the signed-in pharmacist's details: owner only, from the first byte on. A
  // save keeps the permissions of the file it replaces, so the first one makes it private.
  constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  if (QFile existing(filePath_); !existing.exists()) {
    if (existing.open(QIODevice::WriteOnly)) existing.setPermissions(kOwnerOnly);
  } else if (existing.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                       QFileDevice::ReadOther | QFileDevice::WriteOther)) {
    existing.setPermissions(kOwnerOnly);
  }
  QSaveFile file(filePath_);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(QJsonDocument(root).toJson(QJsonDocument::Indented)) < 0 || !file.commit()) {
    throw LocalStoreWriteError("cannot write " + filePath_.toStdString() + ": " +
                               file.errorString().toStdString());
  }
}

void LocalStore::put(const QString& key, Value value) {
  const auto previous = values_.find(key);
  std::optional<Value> old;
  if (previous != values_.end()) old = *previous;
  values_.insert(key, std::move(value));
  try {
    save();
  } catch (...) {
    // Memory and disk must agree: a write that did not reach the file did not happen.
    if (old)
      values_.insert(key, *old);
    else
      values_.remove(key);
    throw;
  }
}

std::optional<QVariant> LocalStore::typed(const QString& key, Type type) const {
  const auto it = values_.find(key);
  if (it == values_.end() || it->type != type) return std::nullopt;
  return it->data;
}

std::optional<QString> LocalStore::getString(const QString& key) const {
  if (auto v = typed(key, Type::text)) return v->toString();
  return std::nullopt;
}
std::optional<bool> LocalStore::getBool(const QString& key) const {
  if (auto v = typed(key, Type::boolean)) return v->toBool();
  return std::nullopt;
}
std::optional<qint64> LocalStore::getInt(const QString& key) const {
  if (auto v = typed(key, Type::integer)) return v->toLongLong();
  return std::nullopt;
}
std::optional<double> LocalStore::getDouble(const QString& key) const {
  if (auto v = typed(key, Type::real)) return v->toDouble();
  return std::nullopt;
}
std::optional<QStringList> LocalStore::getStringList(const QString& key) const {
  if (auto v = typed(key, Type::textList)) return v->toStringList();
  return std::nullopt;
}

void LocalStore::setString(const QString& key, const QString& value) { put(key, {Type::text, value}); }
void LocalStore::setBool(const QString& key, bool value) { put(key, {Type::boolean, value}); }
void LocalStore::setInt(const QString& key, qint64 value) { put(key, {Type::integer, value}); }
void LocalStore::setDouble(const QString& key, double value) { put(key, {Type::real, value}); }
void LocalStore::setStringList(const QString& key, const QStringList& value) {
  put(key, {Type::textList, value});
}

void LocalStore::remove(const QString& key) {
  const auto it = values_.find(key);
  if (it == values_.end()) return;
  const Value old = *it;
  values_.erase(it);
  try {
    save();
  } catch (...) {
    values_.insert(key, old);
    throw;
  }
}

void LocalStore::removeAll(const QStringList& keys) {
  QHash<QString, Value> removed;
  for (const QString& key : keys) {
    const auto it = values_.find(key);
    if (it == values_.end()) continue;
    removed.insert(key, *it);
    values_.erase(it);
  }
  if (removed.isEmpty()) return;
  try {
    save();
  } catch (...) {
    values_.insert(removed);
    throw;
  }
}

}  // namespace vantor
