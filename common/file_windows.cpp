// The file layer over CreateFileW and its friends.
//
// Files are opened with every sharing mode that keeps the POSIX habits the modules rely on: a
// reader does not stop a writer, and a file that is open may still be renamed over or removed.
#include <windows.h>

#include <algorithm>

#include "common/file.h"
#include "common/file_fault.h"
#include "common/utf8.h"

namespace vesk {
namespace {

// ERROR_STOPPED_ON_SYMLINK, which this SDK's headers lack.
constexpr DWORD kStoppedOnSymlink = 681;
// ERROR_DIRECTORY_NOT_SUPPORTED, also missing there.
constexpr DWORD kDirectoryNotSupported = 336;
// Folder::open is the one that leaves this set: it withholds delete sharing to pin the folder it
// holds.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Handles are kept as intptr_t with -1 for none, which is also the value of INVALID_HANDLE_VALUE.
HANDLE as_handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Several codes may share a kind; FileError keeps the code beside it, so the exact cause is not
// lost. A sharing violation counts as access_denied, and a code not listed becomes other.
FileErrorKind kind_of(int64_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return FileErrorKind::not_found;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return FileErrorKind::exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return FileErrorKind::access_denied;
    case ERROR_WRITE_PROTECT: return FileErrorKind::read_only;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE: return FileErrorKind::invalid_name;
    case ERROR_BUSY: return FileErrorKind::busy;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return FileErrorKind::disk_full;
    case ERROR_DIRECTORY: return FileErrorKind::not_a_folder;
    case kDirectoryNotSupported: return FileErrorKind::is_a_folder;
    // kStoppedOnSymlink is also raised by this layer itself, when open_read with no_follow or
    // Folder::open finds that it has opened a link.
    case ERROR_CANT_ACCESS_FILE:
    case kStoppedOnSymlink: return FileErrorKind::too_many_links;
    default: return FileErrorKind::other;
  }
}

int64_t filetime_ns(FILETIME t) {
  // 100 ns units since 1601-01-01; 11644473600 s lie between that and 1970.
  const uint64_t ticks = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  // Zero stands for no recorded time and stays 0. Converted, it would be about -1.16e19 ns, more
  // than int64_t can hold.
  if (ticks == 0) return 0;
  // For example, 116444736010000000 ticks leave 10000000 after the subtraction, and times 100 that
  // is 1000000000 ns, one second into 1970.
  return (int64_t(ticks) - 116'444'736'000'000'000) * 100;
}

// Shared by the lookups by handle and by name, whose Windows structures differ but carry these
// same four values.
EntryFacts facts_of(DWORD attributes, DWORD size_high, DWORD size_low, FILETIME written) {
  EntryFacts f;
  // This test must come first: a link to a folder, or a junction, carries the directory bit as
  // well and would otherwise pass for a folder.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) f.kind = EntryKind::link;
  else if (attributes & FILE_ATTRIBUTE_DIRECTORY) f.kind = EntryKind::folder;
  else if (attributes & FILE_ATTRIBUTE_DEVICE) f.kind = EntryKind::other;
  else f.kind = EntryKind::file;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  f.size = (uint64_t(size_high) << 32) | size_low;
  f.modified_ns = filetime_ns(written);
  return f;
}

// The call's result is evaluated as the argument, so the last error is read right after the call
// that set it. Put no other system call between the two.
FileStatus done_or_last(BOOL ok) {
  if (!ok) return last_system_error();
  return FileDone{};
}

// Converts in two passes, the first measuring and the second filling. The length is passed
// explicitly, so no terminator is counted. An unpaired surrogate, which a Windows file name may
// hold, becomes U+FFFD, and such a name does not survive a round trip through widen.
std::string narrow(std::wstring_view wide) {
  // Both conversion calls reject a length of zero, so empty text is answered here, and likewise in
  // widen.
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Malformed bytes become U+FFFD rather than ending the conversion.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

// The final path of what `h` holds, "\\?\" taken off (and "\\?\UNC\" turned back into "\\").
FileResult<std::filesystem::path> final_path(HANDLE h) {
  // A first guess that suits ordinary paths; the loop grows it when the path is longer.
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, out.data(), DWORD(out.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return last_system_error();
    // On success n leaves out the terminator, on a short buffer it counts it, so only a strictly
    // smaller n means the path was written. A path of 300 characters first returns 301, then 300
    // into a buffer of 301, and is cut to 300.
    if (n < out.size()) {
      out.resize(n);
      break;
    }
    out.resize(n);  // the size it needs, its terminator counted
  }
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\", kLong = L"\\\\?\\";
  // The longer prefix is tested first because it also begins with the shorter one.
  // "\\?\UNC\host\share" becomes "\\host\share", while "\\?\C:\a" becomes "C:\a".
  if (out.starts_with(kUnc)) return std::filesystem::path(L"\\\\" + out.substr(kUnc.size()));
  if (out.starts_with(kLong)) return std::filesystem::path(out.substr(kLong.size()));
  return std::filesystem::path(out);
}

// One component: no separator, and neither "." nor "..".
bool is_one_name(const std::filesystem::path& name) {
  const std::wstring& n = name.native();
  // The colon is refused too: joined to a folder, a name such as "C:x" could replace the folder's
  // path, and "a:b" would name a stream of the file "a".
  return !n.empty() && n != L"." && n != L".." && n.find_first_of(L"\\/:") == std::wstring::npos;
}

// Opens `path` itself, a link not followed, for `access`; folders too.
FileResult<HANDLE> open_entry(const std::filesystem::path& path, DWORD access, DWORD share) {
  // FILE_FLAG_BACKUP_SEMANTICS is what makes CreateFileW accept a folder. The handle is returned
  // raw, so the caller must close it or give it to an owner.
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_system_error();
  return h;
}

}  // namespace

// Gives an empty string when the system has no text for the code; system_message builds on this
// and supplies a fallback.
std::string system_message_or_none(int64_t code) {
  wchar_t* buffer = nullptr;
  // Windows allocates the buffer, which is why the pointer's address is passed and LocalFree
  // follows. Inserts are ignored because messages may hold placeholders such as %1 and no
  // arguments are given for them.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n && buffer) text.assign(buffer, n);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return narrow(text);
}

std::string system_message(int64_t code) {
  std::string text = system_message_or_none(code);
  if (text.empty()) return "Unknown error " + std::to_string(code);
  return text;
}

FileError system_error(int64_t code) { return FileError{code, system_message(code), kind_of(code)}; }

// GetLastError runs before system_error looks up the message, as that lookup makes system calls
// which may change the last error.
FileError last_system_error() { return system_error(GetLastError()); }

FileError write_stalled_error() { return system_error(ERROR_WRITE_FAULT); }

FileError invalid_argument_error() { return system_error(ERROR_INVALID_PARAMETER); }

FileError not_a_folder_error() { return system_error(ERROR_DIRECTORY); }

FileError is_a_folder_error() { return system_error(kDirectoryNotSupported); }

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), write_fault_(std::exchange(other.write_fault_, 0)) {}

File& File::operator=(File&& other) noexcept {
  // Without this check, assigning a File to itself would close the handle and then keep its stale
  // value, to be closed again by the destructor.
  if (this != &other) {
    if (handle_ != -1) CloseHandle(as_handle(handle_));
    handle_ = std::exchange(other.handle_, -1);
    write_fault_ = std::exchange(other.write_fault_, 0);
  }
  return *this;
}

File::~File() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
}

bool File::is_open() const { return handle_ != -1; }

FileResult<File> File::open_read(const std::filesystem::path& path, OpenOptions options) {
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (options.no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_system_error();
  // The File owns the handle from here on, so each early return below closes it.
  File file(reinterpret_cast<intptr_t>(h));
  if (options.no_follow) {
    BY_HANDLE_FILE_INFORMATION info{};
    // The error is built before the File is destroyed, so closing the handle cannot change the
    // code reported.
    if (!GetFileInformationByHandle(h, &info)) return last_system_error();
    // The link itself was opened: refuse it as O_NOFOLLOW does.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return system_error(kStoppedOnSymlink);
  }
  return file;
}

FileResult<File> File::create(const std::filesystem::path& path, CreateMode mode, OpenOptions options) {
  // An injected code returns before the disk is touched, so no file is made or emptied.
  if (int64_t code = injected_fault(FileOp::create, path)) return system_error(code);
  // CREATE_NEW fails if the name exists, which kind_of reports as exists; CREATE_ALWAYS empties
  // the file already there.
  const DWORD disposition = mode == CreateMode::exclusive ? CREATE_NEW : CREATE_ALWAYS;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (options.no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, disposition,
                         flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_system_error();
  File file(reinterpret_cast<intptr_t>(h));
  // The write fault is asked for once, while the path is known, and kept in the File. Creation
  // still succeeds, and it is write that reports the fault.
  file.write_fault_ = injected_fault(FileOp::write, path);
  return file;
}

// With `make` the file must not exist yet, without it the file must exist; neither case empties a
// file. The handle can also read.
FileResult<File> File::open_append(const std::filesystem::path& path, bool make) {
  if (make)
    if (int64_t code = injected_fault(FileOp::create, path)) return system_error(code);
  // Appending rights without writing rights: every write goes to the end, as O_APPEND does.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | FILE_APPEND_DATA, kShareAll, nullptr,
                         make ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_system_error();
  File file(reinterpret_cast<intptr_t>(h));
  file.write_fault_ = injected_fault(FileOp::write, path);
  return file;
}

FileResult<std::filesystem::path> File::real_path() const { return final_path(as_handle(handle_)); }

// The handles here are opened without FILE_FLAG_OVERLAPPED, so their reads and writes already wait
// and there is no mode to clear.
FileStatus File::clear_no_wait() { return FileDone{}; }

// Makes a single ReadFile call, so fewer bytes than asked may come back. For a buffer that is not
// empty, zero means the end.
FileResult<size_t> File::read(std::span<uint8_t> into) {
  DWORD got = 0;
  // ReadFile counts in 32 bits, so a request is capped at 1 GiB. Uncapped, a 4 GiB span would be
  // cast to 0 and look like the end of the file.
  const DWORD want = static_cast<DWORD>(std::min<size_t>(into.size(), 1u << 30));
  if (!ReadFile(as_handle(handle_), into.data(), want, &got, nullptr)) {
    const DWORD code = GetLastError();
    // A broken pipe means the writing end has closed, which for a reader is the end of the data.
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return size_t{0};
    return system_error(code);
  }
  return size_t{got};
}

FileResult<size_t> File::read(std::span<char> into) {
  return read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(into.data()), into.size()));
}

// On a handle opened for waiting reads, as these are, the call also moves the file position. A
// later read goes on from after these bytes unless seek is called first.
FileResult<size_t> File::read_at(std::span<uint8_t> into, uint64_t offset) {
  OVERLAPPED at{};
  // The offset travels in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(into.size(), 1u << 30));
  if (!ReadFile(as_handle(handle_), into.data(), want, &got, &at)) {
    const DWORD code = GetLastError();
    // With an explicit offset, reading at or past the end fails with this code instead of
    // succeeding with zero bytes.
    if (code == ERROR_HANDLE_EOF) return size_t{0};
    return system_error(code);
  }
  return size_t{got};
}

// May take only part of `bytes`, at most 1 GiB a call; the caller goes on from the count returned.
// A stored fault is reported before any byte is written.
FileResult<size_t> File::write(std::span<const uint8_t> bytes) {
  if (write_fault_) return system_error(write_fault_);
  DWORD put = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
  if (!WriteFile(as_handle(handle_), bytes.data(), want, &put, nullptr)) return last_system_error();
  return size_t{put};
}

FileStatus File::seek(uint64_t offset) {
  LARGE_INTEGER to{};
  // The offset counts from the start of the file. One above the signed 64-bit maximum turns
  // negative here, and Windows refuses it.
  to.QuadPart = static_cast<LONGLONG>(offset);
  return done_or_last(SetFilePointerEx(as_handle(handle_), to, nullptr, FILE_BEGIN));
}

// FlushFileBuffers needs write access, so this fails on a File from open_read.
FileStatus File::sync() { return done_or_last(FlushFileBuffers(as_handle(handle_))); }

FileResult<EntryFacts> File::facts() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(as_handle(handle_), &info)) return last_system_error();
  return facts_of(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}

FileStatus File::close() {
  if (handle_ == -1) return FileDone{};
  // The handle is given up before the result is known, so even after a failed close the destructor
  // does not close it again. A second close reports success.
  return done_or_last(CloseHandle(as_handle(std::exchange(handle_, -1))));
}

Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), where_(std::move(other.where_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(as_handle(handle_));
    handle_ = std::exchange(other.handle_, -1);
    where_ = std::move(other.where_);
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
}

FileResult<Folder> Folder::open(const std::filesystem::path& path) {
  // Shared for reading and writing but not for deleting: while it is held, the folder can be
  // neither renamed nor removed, nor can a folder above it be renamed, so its final path
  // names it until it closes.
  auto h = open_entry(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!h) return std::move(h).take_error();
  Folder folder;
  // Ownership passes to `folder` at once, so every refusal below closes the handle.
  folder.handle_ = reinterpret_cast<intptr_t>(*h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(*h, &info)) return last_system_error();
  // Tested before the directory bit, since a link to a folder may carry both and must be refused
  // as a link.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return system_error(kStoppedOnSymlink);
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return not_a_folder_error();
  auto where = final_path(*h);
  if (!where) return std::move(where).take_error();
  folder.where_ = std::move(*where);
  return folder;
}

FileResult<Folder> Folder::open_folder(const std::filesystem::path& name) const {
  if (!is_one_name(name)) return invalid_argument_error();
  // The joined path can be relied on because this Folder's handle keeps where_ from being renamed.
  // A link under that name is refused by Folder::open.
  return Folder::open(where_ / name);
}

FileResult<EntryFacts> Folder::entry_facts(const std::filesystem::path& name) const {
  if (!is_one_name(name)) return invalid_argument_error();
  // The qualifier is needed: inside the class the bare name finds this member, not the free
  // function.
  return vesk::entry_facts(where_ / name);
}

namespace {

// Removes the entry at `path` itself through a handle opened on it, so a link goes as a link.
FileStatus remove_entry(const std::filesystem::path& path, bool folder) {
  // The kind is checked and the removal done through one handle, so the entry removed is the one
  // examined even if its name is reused meanwhile.
  auto h = open_entry(path, DELETE | FILE_READ_ATTRIBUTES, kShareAll);
  if (!h) return std::move(h).take_error();
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL ok = GetFileInformationByHandle(*h, &info);
  DWORD code = ok ? 0 : GetLastError();
  if (ok) {
    const bool link = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    // A link to a folder does not count as a folder. remove_file takes it away, and remove_folder
    // refuses it with ERROR_DIRECTORY.
    const bool is_folder = !link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // As DeleteFileW refuses a folder and RemoveDirectoryW a file.
    if (folder != is_folder) {
      ok = FALSE;
      code = folder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED;
    } else {
      FILE_DISPOSITION_INFO dispose{};
      dispose.DeleteFile = TRUE;
      // This only marks the entry for deletion. A folder that still has entries is refused here.
      ok = SetFileInformationByHandle(*h, FileDispositionInfo, &dispose, sizeof dispose);
      if (!ok) code = GetLastError();
    }
  }
  // The marked entry goes once its handles are closed, so this call is part of the removal. The
  // error code was saved earlier because closing may change the last error.
  CloseHandle(*h);
  if (!ok) return system_error(code);
  return FileDone{};
}

}  // namespace

FileStatus Folder::remove_file(const std::filesystem::path& name) const {
  if (!is_one_name(name)) return invalid_argument_error();
  return remove_entry(where_ / name, false);
}

FileStatus Folder::remove_folder(const std::filesystem::path& name) const {
  if (!is_one_name(name)) return invalid_argument_error();
  return remove_entry(where_ / name, true);
}

// Lists by path, not through the handle; the held handle is what keeps that path naming the same
// folder.
FileResult<std::vector<std::filesystem::path>> Folder::names() const { return folder_names(where_); }

FileResult<std::filesystem::path> real_path(const std::filesystem::path& path) {
  // No rights asked: opening only to name what the path leads to, links followed.
  HANDLE h = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_system_error();
  auto out = final_path(h);
  CloseHandle(h);
  return out;
}

FileResult<EntryFacts> entry_facts(const std::filesystem::path& path) {
  // The attributes of the name itself: a link reports its own, with the reparse-point bit.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return last_system_error();
  return facts_of(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
}

// Unlike entry_facts this opens the target, so size, time and kind are those of what a link leads
// to. A link whose target is gone fails at the open.
FileResult<EntryFacts> followed_facts(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_system_error();
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(h, &info);
  // Read before CloseHandle, which may change it; it has meaning only when `ok` is false.
  const DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok) return system_error(code);
  return facts_of(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}

// The injected fault is looked up by the destination, not the source. Copying is not allowed to
// MoveFileExW, so a move to another volume fails. The write-through flag is what sync_folder
// relies on.
FileStatus rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (int64_t code = injected_fault(FileOp::rename, to)) return system_error(code);
  return done_or_last(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

FileStatus sync_folder(const std::filesystem::path&) {
  // NTFS journals its names: a rename done with MOVEFILE_WRITE_THROUGH is on the disk when it
  // returns, and a folder cannot be flushed without write rights over it.
  return FileDone{};
}

// Makes one level only: a missing parent gives not_found, and a name already taken gives exists.
FileStatus make_folder(const std::filesystem::path& folder) {
  if (int64_t code = injected_fault(FileOp::make_folder, folder)) return system_error(code);
  return done_or_last(CreateDirectoryW(folder.c_str(), nullptr));
}

// Differs from Folder::remove_file for a link to a folder: DeleteFileW refuses it, and
// RemoveDirectoryW below removes the link itself.
FileStatus remove_file(const std::filesystem::path& path) { return done_or_last(DeleteFileW(path.c_str())); }

FileStatus remove_folder(const std::filesystem::path& folder) {
  return done_or_last(RemoveDirectoryW(folder.c_str()));
}

// Under the user's profile the access list already admits the user alone; nothing is set.
FileStatus make_private(const std::filesystem::path&) { return FileDone{}; }

// Names come in the order the file system yields them, without the folder's path and unsorted.
FileResult<std::vector<std::filesystem::path>> folder_names(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW entry{};
  HANDLE find = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A folder normally matches at least ".", but the root of an empty volume has no such entry
    // and matches nothing. A missing folder gives ERROR_PATH_NOT_FOUND and remains an error.
    if (code == ERROR_FILE_NOT_FOUND) return std::vector<std::filesystem::path>{};
    return system_error(code);
  }
  std::vector<std::filesystem::path> names;
  DWORD code = 0;
  for (;;) {
    const std::wstring_view name = entry.cFileName;
    // The name is copied because the view looks into `entry`, which FindNextFileW overwrites.
    if (name != L"." && name != L"..") names.emplace_back(std::wstring(name));
    if (!FindNextFileW(find, &entry)) {
      code = GetLastError();
      break;
    }
  }
  FindClose(find);
  // Any other ending drops the names gathered so far, so a partial list is not taken for a whole
  // one.
  if (code != ERROR_NO_MORE_FILES) return system_error(code);
  return names;
}

std::string path_text(const std::filesystem::path& path) { return narrow(path.native()); }

std::filesystem::path path_from_text(std::string_view utf8) { return std::filesystem::path(widen(utf8)); }

int64_t disk_full_code() { return ERROR_DISK_FULL; }
int64_t not_found_code() { return ERROR_FILE_NOT_FOUND; }
int64_t access_denied_code() { return ERROR_ACCESS_DENIED; }

}  // namespace vesk
