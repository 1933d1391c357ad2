// The program's small persistent key-value store: text, Boolean, integer, floating-point and
// text-list values under text keys, kept as one JSON file in the per-user data folder, readable
// by its owner only. Reads answer from memory.
//
// Every write changes memory at once, then writes the whole store to its file before it
// returns, all or nothing (backend/whole_file.h), keeping what another writer changed in the
// file meanwhile where this run has not changed it too. A write that the disk refuses (a full disk)
// leaves the file as it was, whole, and keeps the new value in memory for this run: the program
// goes on with what it has, and the next write tries again with everything. Writes never throw;
// a caller to whom it matters asks isKept() afterwards.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace vantor {

class LocalStore {
 public:
  // Opens the file, or starts empty when it is missing, unreadable or corrupt (said on the
  // debug console). A corrupt file is kept aside, and the device identifier it still holds is
  // taken back into the store: a damaged file never makes the device a stranger to its account.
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
  // Removes several keys in one write: the file loses all of them or, when the write fails,
  // none.
  void removeAll(const QStringList& keys);

  // Writes what memory holds and the file lacks; true when the file holds it all.
  bool sync();
  // Whether the file holds everything memory holds.
  bool saved() const { return onDisk_ == values_; }
  // Whether the file holds this key as memory does (both with the same value, or both without).
  bool isKept(const QString& key) const;

  const QString& filePath() const { return filePath_; }

 private:
  enum class Type { text, boolean, integer, real, textList };
  struct Value {
    Type type;
    QVariant data;
    bool operator==(const Value& other) const { return type == other.type && data == other.data; }
  };

  // What reading the file found.
  enum class FileState { missing, unreadable, damaged, read };
  // Adds the file's entries to `values` (all of them, or none when it is not whole); `content`,
  // if given, gets what it held.
  FileState readFile(QHash<QString, Value>& values, QByteArray* content) const;
  void load();
  // Before a write: takes over what another writer changed in the file since this run last read
  // or wrote it, where this run has not changed it since. The whole file is written from memory,
  // and would otherwise put back values the file no longer holds, such as a device session
  // secret that has since been renewed and spent.
  void takeChangesMadeElsewhere();
  void setCorruptFileAside(const QByteArray& content);
  void put(const QString& key, Value value);
  bool save();
  std::optional<QVariant> typed(const QString& key, Type type) const;

  QString filePath_;
  QHash<QString, Value> values_;
  // What the file holds, as last read or written.
  QHash<QString, Value> onDisk_;
};

}  // namespace vantor
