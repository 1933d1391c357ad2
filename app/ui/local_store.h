// The program's small persistent key-value store: text, Boolean, integer, floating-point and
// text-list values under text keys, kept as one JSON file in the per-user data folder, readable
// by its owner only. Reads answer from memory; every write goes to disk before it returns (and
// throws when it cannot).
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <stdexcept>

namespace vantor {

class LocalStoreWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LocalStore {
 public:
  // Opens the file, or starts empty when it is missing, unreadable or corrupt (said on the
  // debug console; a corrupt file is kept aside so nothing is lost that can be kept).
  explicit LocalStore(QString filePath);

  // The program's store, once start-up has opened it in the per-user data folder.
  static LocalStore& instance();
  // Opens the program's store (start-up, and tests).
  static void setInstancePath(const QString& filePath);

  std::optional<QString> getString(const QString& key) const;
  std::optional<bool> getBool(const QString& key) const;
  std::optional<qint64> getInt(const QString& key) const;
  std::optional<double> getDouble(const QString& key) const;
  std::optional<QStringList> getStringList(const QString& key) const;
  bool contains(const QString& key) const { return values_.contains(key); }

  void setString(const QString& key, const QString& value);
  void setBool(const QString& key, bool value);
  void setInt(const QString& key, qint64 value);
  void setDouble(const QString& key, double value);
  void setStringList(const QString& key, const QStringList& value);
  void remove(const QString& key);
  // Removes several keys in one write: either all of them go or, when the write fails, none.
  void removeAll(const QStringList& keys);

  const QString& filePath() const { return filePath_; }

 private:
  enum class Type { text, boolean, integer, real, textList };
  struct Value {
    Type type;
    QVariant data;
  };

  void load();
  void put(const QString& key, Value value);
  void save() const;
  std::optional<QVariant> typed(const QString& key, Type type) const;

  QString filePath_;
  QHash<QString, Value> values_;
};

}  // namespace vantor
