#include "ui/local_store.h"

#include <unistd.h>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <memory>

#include "vantor/backend/whole_file.h"

namespace vantor {
namespace {

constexpr int kFormatVersion = 1;

// The text entries that are looked for in a file too damaged to read as a whole: the device's
// identifier ties the accounts open on this device to it, and must outlive any damage.
const char* const kRecoverableKeys[] = {"local_device_id"};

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

LocalStore::FileState LocalStore::readFile(QHash<QString, Value>& values, QByteArray* content) const {
  QFile file(filePath_);
  if (!file.exists()) return FileState::missing;
  if (!file.open(QIODevice::ReadOnly)) {
    qWarning().noquote() << "local store: cannot read" << filePath_ << "-" << file.errorString();
    return FileState::unreadable;
  }
  QJsonParseError error{};
  const QByteArray read = file.readAll();
  file.close();
  if (content) *content = read;
  const QJsonDocument doc = QJsonDocument::fromJson(read, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value("values").isObject())
    return FileState::damaged;
  const QJsonObject entries = doc.object().value("values").toObject();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    const QJsonObject entry = it.value().toObject();
    const QString type = entry.value("type").toString();
    const QJsonValue data = entry.value("value");
    // A single damaged entry is dropped; the rest of the file still counts.
    if (type == "string" && data.isString()) {
      values.insert(it.key(), {Type::text, data.toString()});
    } else if (type == "bool" && data.isBool()) {
      values.insert(it.key(), {Type::boolean, data.toBool()});
    } else if (type == "int" && data.isDouble()) {
      values.insert(it.key(), {Type::integer, static_cast<qint64>(data.toDouble())});
    } else if (type == "int" && data.isString()) {
      bool ok = false;
      const qint64 number = data.toString().toLongLong(&ok);
      if (ok) values.insert(it.key(), {Type::integer, number});
    } else if (type == "double" && data.isDouble()) {
      values.insert(it.key(), {Type::real, data.toDouble()});
    } else if (type == "string_list" && data.isArray()) {
      QStringList list;
      for (const QJsonValue& item : data.toArray()) list.append(item.toString());
      values.insert(it.key(), {Type::textList, list});
    } else {
      qWarning().noquote() << "local store: ignoring the unreadable entry" << it.key();
    }
  }
  return FileState::read;
}

void LocalStore::load() {
  QByteArray content;
  switch (readFile(values_, &content)) {
    case FileState::missing:
      return;
    case FileState::unreadable:
      qWarning().noquote() << "local store: starting with defaults";
      return;
    case FileState::damaged:
      setCorruptFileAside(content);
      return;
    case FileState::read:
      onDisk_ = values_;
      return;
  }
}

void LocalStore::takeChangesMadeElsewhere() {
  QHash<QString, Value> file;
  if (readFile(file, nullptr) != FileState::read) return;
  QSet<QString> keys(onDisk_.keyBegin(), onDisk_.keyEnd());
  for (auto it = file.keyBegin(); it != file.keyEnd(); ++it) keys.insert(*it);
  const auto same = [](const QHash<QString, Value>& one, const QHash<QString, Value>& other,
                       const QString& key) {
    const auto a = one.constFind(key), b = other.constFind(key);
    return (a == one.cend() || b == other.cend()) ? (a == one.cend()) == (b == other.cend()) : *a == *b;
  };
  for (const QString& key : keys) {
    // Changed in the file since this run last read or wrote it, and not since in this run: the
    // file's is the newer value.
    if (same(file, onDisk_, key) || !same(values_, onDisk_, key)) continue;
    qWarning().noquote() << "local store: taking" << key << "as another writer left it in" << filePath_;
    if (file.contains(key)) {
      values_.insert(key, file.value(key));
    } else {
      values_.remove(key);
    }
  }
  onDisk_ = std::move(file);
}

void LocalStore::setCorruptFileAside(const QByteArray& content) {
  for (const char* key : kRecoverableKeys) {
    const QRegularExpression entry(QStringLiteral("\"%1\"\\s*:\\s*(\\{[^{}]*\\})").arg(QLatin1String(key)));
    const QRegularExpressionMatch match = entry.match(QString::fromUtf8(content));
    if (!match.hasMatch()) continue;
    const QJsonObject object = QJsonDocument::fromJson(match.captured(1).toUtf8()).object();
    const QJsonValue value = object.value("value");
    if (object.value("type") == QLatin1String("string") && value.isString() &&
        !value.toString().trimmed().isEmpty())
      values_.insert(QLatin1String(key), {Type::text, value.toString()});
  }
  const QString aside = filePath_ + ".corrupt-" + QDateTime::currentDateTimeUtc().toString("yyyyMMddHHmmss");
  // The damaged file gets a second name (which takes no room on the disk) and keeps the
  // store's own until a whole new file replaces it: a start that cannot write finds it again,
  // and what was taken back from it is not lost.
  const bool linked =
      ::link(QFile::encodeName(filePath_).constData(), QFile::encodeName(aside).constData()) == 0;
  qWarning().noquote() << "local store: the file" << filePath_ << "is corrupt; starting with defaults"
                       << (values_.isEmpty() ? "" : "and the device identifier it still holds")
                       << (linked ? "- the old file is kept as" : "- the old file cannot be kept as")
                       << aside;
  if (!values_.isEmpty()) {
    save();
  } else if (linked) {
    QFile::remove(filePath_);
  } else {
    QFile::rename(filePath_, aside);
  }
}

bool LocalStore::save() {
  takeChangesMadeElsewhere();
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

  QString error;
  if (!backend::writeWholeFile(filePath_, QJsonDocument(root).toJson(QJsonDocument::Indented), &error)) {
    // The file keeps what it held; memory keeps the new values for this run.
    qWarning().noquote() << "local store: cannot write" << filePath_ << "-" << error
                         << "- the file keeps its previous content";
    return false;
  }
  onDisk_ = values_;
  return true;
}

void LocalStore::put(const QString& key, Value value) {
  values_.insert(key, std::move(value));
  save();
}

bool LocalStore::sync() { return saved() || save(); }

bool LocalStore::isKept(const QString& key) const {
  const auto memory = values_.constFind(key);
  const auto disk = onDisk_.constFind(key);
  if (memory == values_.cend() || disk == onDisk_.cend())
    return memory == values_.cend() && disk == onDisk_.cend();
  return *memory == *disk;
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
  if (values_.remove(key) > 0) save();
}

void LocalStore::removeAll(const QStringList& keys) {
  bool removed = false;
  for (const QString& key : keys) removed = values_.remove(key) > 0 || removed;
  if (removed) save();
}

}  // namespace vantor
