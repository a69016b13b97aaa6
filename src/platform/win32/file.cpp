// The definition file: opened for appending under a lock between runs,
// written at its end as it is at that moment, checked, cut back, and
// removed when a run that created it leaves it empty.

#include <string>

#include "platform/win32/win32_environment.h"
#include "platform/win32/win32_system.h"

namespace {

HANDLE handle_of(const AppendFile& file) {
    return reinterpret_cast<HANDLE>(file.handle);
}

SystemError last_error() {
    return static_cast<SystemError>(GetLastError());
}

// Other programs may read, write, rename and remove the file while this
// run has it open; only the lock byte keeps another run out.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The lock between runs is one byte far past any real data. Readers and
// writers of the data itself are never held back by it, and every run
// agrees on where it is.
constexpr DWORD kLockOffsetHigh = 0x40000000;

OVERLAPPED lock_position() {
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = kLockOffsetHigh;
    return at;
}

// A file removed while others still had it open stays in the directory,
// refusing every open (as access denied) until the last of them closes it.
// (A file the user may not write refuses opens too, but its attributes can
// be read.)
bool removal_pending(const char* path, SystemError error) {
    return error == ERROR_DELETE_PENDING ||
           (error == ERROR_ACCESS_DENIED && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES &&
            GetLastError() == ERROR_ACCESS_DENIED);
}

bool is_missing(SystemError error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool same_id(const BY_HANDLE_FILE_INFORMATION& x, const BY_HANDLE_FILE_INFORMATION& y) {
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

OpenResult Win32Environment::open_append(const char* path, bool create_new, AppendFile& file,
                                         SystemError& error) {
    file = AppendFile{};
    file.path = path;
    const HANDLE handle =
        CreateFileA(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                    create_new ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = last_error();
        if (error == ERROR_FILE_EXISTS) {
            return OpenResult::exists;
        }
        if (is_missing(error)) {
            return OpenResult::missing;
        }
        // A program holding the file without sharing it, or one whose
        // removal waits for the last handle to close.
        if (error == ERROR_SHARING_VIOLATION || removal_pending(path, error)) {
            return OpenResult::let_go;
        }
        return OpenResult::failed;
    }
    file.handle = reinterpret_cast<std::intptr_t>(handle);
    file.regular = GetFileType(handle) == FILE_TYPE_DISK;
    return OpenResult::opened;
}

NameKind Win32Environment::name_kind(const char* path, std::string&) {
    // Symbolic links are not told apart: GetFileAttributesA describes the
    // link itself, and where a dangling one leads can be read only from its
    // reparse data, through a control code the user-mode headers lack.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return is_missing(last_error()) ? NameKind::missing : NameKind::other;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? NameKind::folder : NameKind::other;
}

LockResult Win32Environment::try_lock(AppendFile& file, SystemError& error) {
    OVERLAPPED at = lock_position();
    if (LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at)) {
        return LockResult::taken;
    }
    error = last_error();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockResult::busy
                                                                      : LockResult::failed;
}

InheritedLock Win32Environment::inherited_lock(const AppendFile&, SystemError&) {
    // A lock on a Windows handle belongs to that handle; a child process
    // cannot be handed one to write under.
    return InheritedLock::not_checkable;
}

NameCheck Win32Environment::check_named(const AppendFile& file, SystemError& error) {
    const HANDLE handle = handle_of(file);
    FILE_STANDARD_INFO standard{};
    BY_HANDLE_FILE_INFORMATION mine{};
    if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandle(handle, &mine)) {
        error = last_error();
        return NameCheck::failed;
    }
    if (standard.DeletePending) {
        return NameCheck::moved;  // removed, and gone once the last handle closes
    }
    // Opened again by name, with no access but to its attributes, to learn
    // which file the name leads to now.
    const HANDLE named = CreateFileA(file.path, FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        error = last_error();
        if (is_missing(error) || removal_pending(file.path, error)) {
            return NameCheck::moved;  // gone, or another file at the name is being removed
        }
        return NameCheck::failed;
    }
    BY_HANDLE_FILE_INFORMATION now{};
    const bool known = GetFileInformationByHandle(named, &now) != 0;
    if (!known) {
        error = last_error();
    }
    CloseHandle(named);
    if (!known) {
        return NameCheck::failed;
    }
    return same_id(now, mine) ? NameCheck::same : NameCheck::moved;
}

bool Win32Environment::length(const AppendFile& file, std::uint64_t& length, SystemError& error) {
    LARGE_INTEGER now{};
    if (!GetFileSizeEx(handle_of(file), &now)) {
        error = last_error();
        return false;
    }
    length = static_cast<std::uint64_t>(now.QuadPart);
    return true;
}

bool Win32Environment::identity(const AppendFile& file, FileIdentity& identity,
                                SystemError& error) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle_of(file), &information)) {
        error = last_error();
        return false;
    }
    identity.volume = information.dwVolumeSerialNumber;
    identity.index_high = information.nFileIndexHigh;
    identity.index_low = information.nFileIndexLow;
    return true;
}

AppendWrite Win32Environment::append(AppendFile& file, const char* data, std::size_t size,
                                     std::size_t& written, std::uint64_t& end, SystemError& error) {
    const HANDLE handle = handle_of(file);
    // One call takes a DWORD of bytes; a gigabyte is far more than any
    // buffer above hands over.
    const DWORD wanted = size > 0x4000'0000u ? 0x4000'0000u : static_cast<DWORD>(size);
    written = 0;
    end = kUnknownOffset;
    // Both offsets all ones: the write goes to the end of the file as it is
    // at that moment, as on a handle opened for appending only. A plain
    // write would go where the last one ended, over anything that another
    // program appended meanwhile.
    OVERLAPPED at_end{};
    at_end.Offset = 0xffff'ffffu;
    at_end.OffsetHigh = 0xffff'ffffu;
    DWORD n = 0;
    if (!WriteFile(handle, data, wanted, &n, file.regular ? &at_end : nullptr)) {
        error = last_error();
        return AppendWrite::failed;
    }
    written = n;
    if (file.regular) {
        // The file pointer is left just past the bytes this write put down.
        LARGE_INTEGER none{};
        LARGE_INTEGER past{};
        if (SetFilePointerEx(handle, none, &past, FILE_CURRENT)) {
            end = static_cast<std::uint64_t>(past.QuadPart);
        } else {
            error = last_error();
        }
    }
    return AppendWrite::wrote;
}

bool Win32Environment::sync(AppendFile& file, SystemError& error) {
    // A pipe or a device holds nothing to flush.
    if (file.regular && !FlushFileBuffers(handle_of(file))) {
        error = last_error();
        return false;
    }
    return true;
}

FolderSync Win32Environment::sync_folder(const AppendFile&, SystemError&) {
    // NTFS and ReFS write a new directory entry through their journal, and
    // a directory can be flushed only with backup rights; the entry is as
    // safe as the system makes it.
    return FolderSync::not_supported;
}

bool Win32Environment::cut_back(AppendFile& file, std::uint64_t length, SystemError& error) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end)) {
        error = last_error();
        return false;
    }
    return true;
}

void Win32Environment::close(AppendFile& file) {
    if (file.handle == -1) {
        return;
    }
    // Closing would free the lock too, but only in the system's own time,
    // and the next run may be waiting for it.
    OVERLAPPED at = lock_position();
    UnlockFileEx(handle_of(file), 0, 1, 0, &at);
    CloseHandle(handle_of(file));
    file.handle = -1;
}

UnsharedOpen Win32Environment::open_unshared(const char* path, AppendFile& file,
                                             SystemError& error) {
    file = AppendFile{};
    file.path = path;
    // Sharing nothing: that succeeds only while no other program has the
    // file open, and keeps every other program from opening it until it is
    // gone. Being the only handle, its removal is immediate on close.
    const HANDLE handle = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = last_error();
        if (error == ERROR_SHARING_VIOLATION) {
            return UnsharedOpen::shared;
        }
        return is_missing(error) ? UnsharedOpen::missing : UnsharedOpen::failed;
    }
    file.handle = reinterpret_cast<std::intptr_t>(handle);
    file.regular = GetFileType(handle) == FILE_TYPE_DISK;
    return UnsharedOpen::opened;
}

bool Win32Environment::remove_when_closed(AppendFile& file, SystemError& error) {
    FILE_DISPOSITION_INFO remove{TRUE};  // its one member: remove the file
    if (!SetFileInformationByHandle(handle_of(file), FileDispositionInfo, &remove, sizeof remove)) {
        error = last_error();
        return false;
    }
    return true;
}

bool Win32Environment::file_space(const AppendFile& file, FileSpace& space, SystemError& error) {
    // The folder that holds the file, ending in the backslash that a share's
    // name needs (or in the colon of a drive-relative path); the path is in
    // the ANSI code page, as CreateFileA read it.
    const std::string path = file.path;
    const std::size_t separator = path.find_last_of("\\/:");
    const std::string folder =
        separator == std::string::npos ? ".\\" : path.substr(0, separator + 1);
    const std::wstring wide = win32::wide_from_ansi(folder.c_str());
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    if (wide.empty()) {
        error = last_error();
        return false;
    }
    if (!GetDiskFreeSpaceExW(wide.c_str(), &available, &total, nullptr)) {
        error = last_error();
        return false;
    }
    space.block_size = 1;
    space.free_blocks = available.QuadPart;
    space.total_blocks = total.QuadPart;
    return true;
}

bool Win32Environment::file_size_limit(std::uint64_t& limit, SystemError&) {
    limit = kNoFileSizeLimit;  // Windows sets no limit per process
    return true;
}

std::string Win32Environment::full_path(const char* path) {
    const std::wstring wide = win32::wide_from_ansi(path);
    if (wide.empty()) {
        return path;
    }
    // Asked first for the room it needs, as the function is meant to be used.
    const DWORD room = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(room, L'\0');
    const DWORD length = room == 0 ? 0 : GetFullPathNameW(wide.c_str(), room, full.data(), nullptr);
    if (length == 0 || length >= room) {
        return win32::utf8_from_wide(wide.data(), wide.size());  // the path itself, as UTF-8
    }
    return win32::utf8_from_wide(full.data(), length);
}
