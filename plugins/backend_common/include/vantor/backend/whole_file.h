// Writes a file all or nothing: the new content goes to a file of its own beside the target
// (readable by its owner only, from its first byte on), is synced to the disk, and only then
// takes the target's name; the folder is synced last, so that the new name survives a power
// cut too. Every step's result is checked: when one fails (a full disk, a folder that cannot be
// written), the target keeps its previous content, whole, and the text of the failure is given.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace vantor::backend {

namespace whole_file_detail {

inline QString systemError(const char* step) {
  return QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
}

inline bool writeAll(int fd, const QByteArray& bytes) {
  const char* next = bytes.constData();
  qint64 left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, static_cast<size_t>(left));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      return false;
    }
    next += written;
    left -= written;
  }
  return true;
}

inline bool syncFolder(const QByteArray& folder) {
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems sync no folders
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return synced;
}

}  // namespace whole_file_detail

// Replaces `path` with `bytes`, all or nothing; makes the folder when it is missing. Returns
// false, with the failure in `error`, when the file keeps its previous content.
inline bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error) {
  using namespace whole_file_detail;
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) {
    if (error) *error = QStringLiteral("cannot make the folder ") + folder;
    return false;
  }
  const QByteArray target = QFile::encodeName(path);
  // One fixed name: a copy left by a crash is overwritten by the next write, never read.
  const QByteArray temporary = target + ".new";
  constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
  const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) {
    if (error) *error = systemError("open");
    return false;
  }
  const char* failedStep = nullptr;
  if (::fchmod(fd, kOwnerOnly) != 0)
    failedStep = "chmod";
  else if (!writeAll(fd, bytes))
    failedStep = "write";
  else if (::fsync(fd) != 0)
    failedStep = "fsync";
  int savedErrno = errno;
  if (::close(fd) != 0 && !failedStep) {
    failedStep = "close";
    savedErrno = errno;
  }
  if (!failedStep && ::rename(temporary.constData(), target.constData()) != 0) {
    failedStep = "rename";
    savedErrno = errno;
  }
  if (failedStep) {
    ::unlink(temporary.constData());
    errno = savedErrno;
    if (error) *error = systemError(failedStep);
    return false;
  }
  // The file holds the new content from here on, but until the folder is synced a power cut may
  // still bring back the previous one (whole, either way): a caller is told the content is not
  // yet sure to be kept.
  if (!syncFolder(QFile::encodeName(folder))) {
    if (error) *error = systemError("fsync of the folder");
    return false;
  }
  return true;
}

}  // namespace vantor::backend
