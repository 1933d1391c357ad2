// The data folder holds patients' names, phones and addresses, the accounts' sessions and the
// signing key: it and everything in it belong to the user the cloud runs as, and nobody else
// may read them, whatever the process's umask (which the cloud leaves alone: in the program it
// also governs the user's other files).
//
// Folders are 0700 and files 0600. SQLite makes a database's -wal, -shm and -journal files with
// the mode of the database file itself, so a database file made private before SQLite opens it
// keeps its companions private too.
#pragma once

#include <filesystem>

namespace vantor::cloud {

// Makes `folder` (its missing parents as the umask says, the folder itself 0700) and tightens
// what an earlier run left there: the folder and every folder below it 0700, every file 0600.
// Links are neither followed nor changed. Throws std::runtime_error when the folder cannot be
// made or made private; an entry inside that cannot be tightened is named on stderr.
void PreparePrivateFolder(const std::filesystem::path& folder);

// Makes every missing folder of `folder` below `root` with mode 0700 (`folder` lies inside
// `root`, which exists). Throws std::runtime_error when one cannot be made.
void MakePrivateFolders(const std::filesystem::path& root, const std::filesystem::path& folder);

// Makes `file` when it is missing and gives it mode 0600 either way, so that whatever opens it
// afterwards (SQLite) finds it private. Throws std::runtime_error on failure.
void MakePrivateFile(const std::filesystem::path& file);

// Opens `file` with `flags` (O_CREAT among them makes it), mode 0600 whatever the umask; -1 on
// failure, with errno set.
int OpenPrivateFile(const std::filesystem::path& file, int flags);

}  // namespace vantor::cloud
