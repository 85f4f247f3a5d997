// The one file layer: every module opens, reads, writes, flushes, renames and looks at files
// through these calls, never through the system's own. Here they are POSIX calls; on Windows
// CreateFileW and its friends (common/file_windows.cpp).
//
// A failure keeps the system's code beside the system's own message for it (strerror here,
// FormatMessageW on Windows) and a kind that callers may tell apart, so each module words its
// texts from the same three facts on both systems.
//
// Privacy: files are made 0600 and folders 0700 here. On Windows a new file or folder takes the
// access list of the folder it is made in, and under the user's profile that list already
// admits the user alone, so no mode is set there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vesk {

// What callers tell apart; everything else is `other`.
enum class FileErrorKind {
  other,
  not_found,
  exists,
  access_denied,
  disk_full,
  not_a_folder,
  is_a_folder,
  too_many_links,
  invalid_name,
  read_only,
  busy,
};

struct FileError {
  int64_t code = 0;      // errno here, the Windows error code there
  std::string message;   // the system's text for `code`
  FileErrorKind kind = FileErrorKind::other;

  bool is(FileErrorKind k) const { return kind == k; }
  // "{message} (os error {code})".
  std::string text() const;
};

// The failure the system describes with `code`.
FileError system_error(int64_t code);
// The system's message for `code` (no trailing full stop is added or removed).
std::string system_message(int64_t code);
// The same, but empty where the system has no message for `code`, for callers that word such
// a code themselves (system_message names it "Unknown error").
std::string system_message_or_none(int64_t code);
// What the system answers for a name that should be a folder and is not.
FileError not_a_folder_error();
// What the system answers for a folder where a file should be.
FileError is_a_folder_error();
// What the system answers for an argument out of its range (an offset past what it takes).
FileError invalid_argument_error();
// An input/output failure, for a write that the system took without writing anything.
FileError write_stalled_error();
// The calling thread's last system failure (errno here, GetLastError there).
FileError last_system_error();

template <class T>
using FileResult = Result<T, FileError>;
struct FileDone {};
using FileStatus = FileResult<FileDone>;

enum class EntryKind { missing, file, folder, link, other };

struct EntryFacts {
  EntryKind kind = EntryKind::other;
  uint64_t size = 0;
  int64_t modified_ns = 0;  // since 1970; 0 when the system gave none
};

struct OpenOptions {
  // A symbolic link at the path is refused rather than followed.
  bool no_follow = false;
  // Opening does not wait for a writer (a named pipe at the path opens at once).
  bool no_wait = false;
};

enum class CreateMode {
  exclusive,  // fails with `exists` when the name is taken
  truncate,   // makes the file or empties the one there
};

// An open file; closes itself when it goes.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static FileResult<File> open_read(const std::filesystem::path& path, OpenOptions options = {});
  // Opens for writing, made private (see above) when new, and made private again when an old
  // file is emptied.
  static FileResult<File> create(const std::filesystem::path& path, CreateMode mode, OpenOptions options = {});
  // Opens for reading and for writing at the end only, so the writes of several processes
  // never land on one another: the file that is there, or (with `make`) a new private one,
  // failing with `exists` when the name is taken.
  static FileResult<File> open_append(const std::filesystem::path& path, bool make);

  bool is_open() const;
  // One read at the current position: the bytes read, 0 at the end.
  FileResult<size_t> read(std::span<uint8_t> into);
  FileResult<size_t> read(std::span<char> into);
  // One read at `offset`. The current position is not used here; on Windows it moves.
  FileResult<size_t> read_at(std::span<uint8_t> into, uint64_t offset);
  // One write at the current position: the bytes written (a short write is no failure).
  FileResult<size_t> write(std::span<const uint8_t> bytes);
  // Writes all of `bytes`, going on after short writes.
  FileStatus write_all(std::string_view bytes);
  FileStatus write_all(std::span<const uint8_t> bytes);
  FileStatus seek(uint64_t offset);
  // Flushes the file's contents through to the disk.
  FileStatus sync();
  // Of the open file (a link was already followed or refused by the open).
  FileResult<EntryFacts> facts() const;
  // Where the open file is now, every link resolved: the file opened, whatever has since
  // happened to the path it was opened by.
  FileResult<std::filesystem::path> real_path() const;
  // After an open with `no_wait`: reads wait for data again. (On Windows no open waits, and
  // a file's reads always do.)
  FileStatus clear_no_wait();
  // Closes at once; the file is closed even when this reports a failure.
  FileStatus close();

 private:
  friend class Folder;
  explicit File(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;      // a descriptor here, a HANDLE on Windows
  int64_t write_fault_ = 0;   // a test's refusal of every write (see FileFault)
};

// An open folder, in which names are looked at and removed without following a link and
// without walking the folder's path again: a folder of that path renamed, or replaced by a
// link, after the open is never followed. Here the calls are relative to the open folder
// (openat, unlinkat); on Windows the open folder can be neither renamed nor removed while it
// is held, so its final path keeps naming it. A name is one component.
class Folder {
 public:
  Folder() = default;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // A link at `path` is refused (`too_many_links`), as is anything but a folder.
  static FileResult<Folder> open(const std::filesystem::path& path);
  // The folder `name` in this one, under the same rules.
  FileResult<Folder> open_folder(const std::filesystem::path& name) const;
  // The facts of `name` itself; a link is not followed.
  FileResult<EntryFacts> entry_facts(const std::filesystem::path& name) const;
  // Removes `name` when it is a file or a link (the link itself, never what it names).
  FileStatus remove_file(const std::filesystem::path& name) const;
  // Removes `name` when it is an empty folder. Close every Folder open on it first: Windows
  // keeps a folder that is held.
  FileStatus remove_folder(const std::filesystem::path& name) const;
  // The names in it, without "." and "..", in no fixed order.
  FileResult<std::vector<std::filesystem::path>> names() const;

 private:
  intptr_t handle_ = -1;           // a descriptor here, a HANDLE on Windows
  std::filesystem::path where_;    // the final path on Windows; unused here
};

// The path of the entry at `path` with every link resolved (realpath here; on Windows the
// final path of what the path opens, without its "\\?\" prefix).
FileResult<std::filesystem::path> real_path(const std::filesystem::path& path);

// The facts of the entry at `path` itself: a symbolic link is not followed. A missing entry is
// the `not_found` failure.
FileResult<EntryFacts> entry_facts(const std::filesystem::path& path);
// The same, following links.
FileResult<EntryFacts> followed_facts(const std::filesystem::path& path);
// Renames `from` to `to`, replacing a file at `to`.
FileStatus rename_over(const std::filesystem::path& from, const std::filesystem::path& to);
// Flushes the folder itself, so a name just made or replaced in it survives a power cut.
FileStatus sync_folder(const std::filesystem::path& folder);
// Makes one folder, private; `exists` when the name is taken by anything.
FileStatus make_folder(const std::filesystem::path& folder);
FileStatus remove_file(const std::filesystem::path& path);
// Closes an entry of this user's that others may reach (a folder to 0700, a file to 0600); an
// entry of another user's is left as it is. On Windows nothing is done: see Privacy above.
FileStatus make_private(const std::filesystem::path& path);
FileStatus remove_folder(const std::filesystem::path& folder);
// The names in the folder, without "." and "..", in no fixed order.
FileResult<std::vector<std::filesystem::path>> folder_names(const std::filesystem::path& folder);

// Paths as UTF-8 text and back, in one place: the native form is bytes here (passed through
// as they are) and UTF-16 on Windows, where what does not convert becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);
std::filesystem::path path_from_text(std::string_view utf8);

// Makes the system refuse, for tests: while a FileFault lives, every call of its operation on
// a path inside `under` (or `under` itself) fails with the system's `code`, described as the
// system describes it. One fault at a time.
enum class FileOp { create, write, make_folder, rename };
class FileFault {
 public:
  FileFault(FileOp op, std::filesystem::path under, int64_t code);
  ~FileFault();
  FileFault(const FileFault&) = delete;
  FileFault& operator=(const FileFault&) = delete;
};
// The system's codes for a full disk, a name that is not there and a folder that refuses
// writing (tests name them).
int64_t disk_full_code();
int64_t not_found_code();
int64_t access_denied_code();

}  // namespace vesk
