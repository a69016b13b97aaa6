// The file system on Windows: the definition file opened for appending
// under a lock between runs, written at its end as it is at that moment,
// checked, cut back, and opened sharing nothing to be removed when a run
// that created it leaves it empty.

#include <string>

#include "platform/win32/win32_system.h"

namespace {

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

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool same_id(const BY_HANDLE_FILE_INFORMATION& x, const BY_HANDLE_FILE_INFORMATION& y) {
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

bool length_of(HANDLE handle, std::uint64_t& length, SystemError& error) {
    LARGE_INTEGER now{};
    if (!GetFileSizeEx(handle, &now)) {
        error = win32::last_error();
        return false;
    }
    length = static_cast<std::uint64_t>(now.QuadPart);
    return true;
}

bool identity_of(HANDLE handle, FileIdentity& identity, SystemError& error) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        error = win32::last_error();
        return false;
    }
    identity.volume = information.dwVolumeSerialNumber;
    identity.index_high = information.nFileIndexHigh;
    identity.index_low = information.nFileIndexLow;
    return true;
}

class Win32File final : public File {
  public:
    Win32File(HANDLE handle, bool regular, std::string path)
        : File(regular), handle_(handle), path_(std::move(path)) {}

    ~Win32File() override {
        // Closing would free the lock too, but only in the system's own
        // time, and the next run may be waiting for it.
        OVERLAPPED at = lock_position();
        UnlockFileEx(handle_, 0, 1, 0, &at);
        CloseHandle(handle_);
    }

    LockResult try_lock(SystemError& error) override {
        OVERLAPPED at = lock_position();
        if (LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &at)) {
            return LockResult::taken;
        }
        error = win32::last_error();
        return error.code == ERROR_LOCK_VIOLATION || error.code == ERROR_IO_PENDING
                   ? LockResult::busy
                   : LockResult::failed;
    }

    InheritedLock inherited_lock(SystemError&) override {
        // A lock on a Windows handle belongs to that handle: nothing tells
        // whether one that a parent holds was meant for this run.
        return InheritedLock::not_checkable;
    }

    NameCheck check_named(SystemError& error) override {
        FILE_STANDARD_INFO standard{};
        BY_HANDLE_FILE_INFORMATION mine{};
        if (!GetFileInformationByHandleEx(handle_, FileStandardInfo, &standard, sizeof standard) ||
            !GetFileInformationByHandle(handle_, &mine)) {
            error = win32::last_error();
            return NameCheck::failed;
        }
        if (standard.DeletePending) {
            return NameCheck::moved;  // removed, and gone once the last handle closes
        }
        // Opened again by name, with no access but to its attributes, to
        // learn which file the name leads to now.
        const HANDLE named = CreateFileA(path_.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (named == INVALID_HANDLE_VALUE) {
            error = win32::last_error();
            return is_missing(error.code) || error.code == ERROR_DELETE_PENDING ? NameCheck::moved
                                                                                : NameCheck::failed;
        }
        BY_HANDLE_FILE_INFORMATION now{};
        const bool known = GetFileInformationByHandle(named, &now) != 0;
        if (!known) {
            error = win32::last_error();
        }
        CloseHandle(named);
        if (!known) {
            return NameCheck::failed;
        }
        return same_id(now, mine) ? NameCheck::same : NameCheck::moved;
    }

    bool length(std::uint64_t& length, SystemError& error) override {
        return length_of(handle_, length, error);
    }

    bool identity(FileIdentity& identity, SystemError& error) override {
        return identity_of(handle_, identity, error);
    }

    AppendWrite append(const char* data, std::size_t size, std::size_t& written, std::uint64_t& end,
                       SystemError& error) override {
        // One call takes a DWORD of bytes; a gigabyte is far more than any
        // buffer above hands over.
        const DWORD wanted = size > 0x4000'0000u ? 0x4000'0000u : static_cast<DWORD>(size);
        written = 0;
        end = kUnknownOffset;
        // Both offsets all ones: the write goes to the end of the file as it
        // is at that moment, as on a handle opened for appending only. A
        // plain write would go where the last one ended, over anything that
        // another program appended meanwhile.
        OVERLAPPED at_end{};
        at_end.Offset = 0xffff'ffffu;
        at_end.OffsetHigh = 0xffff'ffffu;
        DWORD n = 0;
        if (!WriteFile(handle_, data, wanted, &n, regular() ? &at_end : nullptr)) {
            error = win32::last_error();
            return AppendWrite::failed;
        }
        written = n;
        if (regular()) {
            // The file pointer is left just past the bytes this write put down.
            LARGE_INTEGER none{};
            LARGE_INTEGER past{};
            if (SetFilePointerEx(handle_, none, &past, FILE_CURRENT)) {
                end = static_cast<std::uint64_t>(past.QuadPart);
            } else {
                error = win32::last_error();
            }
        }
        return AppendWrite::wrote;
    }

    WriteBack start_write_back(std::uint64_t, std::uint64_t, SystemError&) override {
        // The system cache writes a file's data back at its own pace; the
        // sync at the end waits for the rest.
        return WriteBack::not_supported;
    }

    SyncResult sync(SyncDepth, SystemError& error) override {
        // FlushFileBuffers asks the drive to empty its cache too.
        if (!FlushFileBuffers(handle_)) {
            error = win32::last_error();
            return SyncResult::failed;
        }
        return SyncResult::synced;
    }

    SyncResult sync_folder(SyncDepth, SystemError&) override {
        // NTFS and ReFS write a new directory entry through their journal,
        // which the file's own flush commits; a folder can be flushed only
        // with backup rights.
        return SyncResult::not_needed;
    }

    std::string folder() override {
        return "";
    }

    bool cut_back(std::uint64_t length, SystemError& error) override {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
        if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end)) {
            error = win32::last_error();
            return false;
        }
        return true;
    }

    bool space(FileSpace& space, SystemError& error) override {
        // The folder that holds the file, ending in the backslash that a
        // share's name needs (or in the colon of a drive-relative path); the
        // path is in the ANSI code page, as CreateFileA read it.
        const std::size_t separator = path_.find_last_of("\\/:");
        const std::string folder =
            separator == std::string::npos ? ".\\" : path_.substr(0, separator + 1);
        const std::wstring wide = win32::wide_from_ansi(folder.c_str());
        ULARGE_INTEGER available{};
        ULARGE_INTEGER total{};
        if (wide.empty() || !GetDiskFreeSpaceExW(wide.c_str(), &available, &total, nullptr)) {
            error = win32::last_error();
            return false;
        }
        space.block_size = 1;
        space.free_blocks = available.QuadPart;
        space.total_blocks = total.QuadPart;
        return true;
    }

    void wait_writable(int milliseconds) override {
        // A write to a full pipe waits inside WriteFile, so only time and the
        // stop request can be waited for here.
        win32::pause(milliseconds);
    }

  private:
    const HANDLE handle_;
    const std::string path_;
};

class Win32SoleFile final : public SoleFile {
  public:
    explicit Win32SoleFile(HANDLE handle) : handle_(handle) {}
    ~Win32SoleFile() override {
        CloseHandle(handle_);
    }

    bool identity(FileIdentity& identity, SystemError& error) override {
        return identity_of(handle_, identity, error);
    }

    bool length(std::uint64_t& length, SystemError& error) override {
        return length_of(handle_, length, error);
    }

    bool remove_when_closed(SystemError& error) override {
        FILE_DISPOSITION_INFO remove{TRUE};  // its one member: remove the file
        if (!SetFileInformationByHandle(handle_, FileDispositionInfo, &remove, sizeof remove)) {
            error = win32::last_error();
            return false;
        }
        return true;
    }

  private:
    const HANDLE handle_;
};

class Win32ExclusiveOpen final : public ExclusiveOpen {
  public:
    Result open_unshared(const char* path, std::unique_ptr<SoleFile>& file,
                         SystemError& error) override {
        // Sharing nothing: that succeeds only while no other program has
        // the file open, and keeps every other program from opening it
        // until it is gone. Being the only handle, its removal is immediate
        // on close.
        const HANDLE handle = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            error = win32::last_error();
            if (error.code == ERROR_SHARING_VIOLATION) {
                return Result::shared;
            }
            return is_missing(error.code) ? Result::missing : Result::failed;
        }
        file = std::make_unique<Win32SoleFile>(handle);
        return Result::opened;
    }
};

class Win32FileSystem final : public FileSystem {
  public:
    OpenResult open_append(const char* path, bool create_new, std::unique_ptr<File>& file,
                           SystemError& error) override {
        const HANDLE handle =
            CreateFileA(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                        create_new ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            error = win32::last_error();
            if (error.code == ERROR_FILE_EXISTS) {
                return OpenResult::exists;
            }
            if (is_missing(error.code)) {
                return OpenResult::missing;
            }
            // A program holding the file without sharing it, or a removal
            // that waits for the last handle to close.
            if (error.code == ERROR_SHARING_VIOLATION || error.code == ERROR_DELETE_PENDING) {
                return OpenResult::let_go;
            }
            return OpenResult::failed;
        }
        file = std::make_unique<Win32File>(handle, GetFileType(handle) == FILE_TYPE_DISK, path);
        return OpenResult::opened;
    }

    NameKind name_kind(const char* path, std::string&) override {
        // Symbolic links are not told apart: GetFileAttributesA describes
        // the link itself, and where a dangling one leads can be read only
        // from its reparse data, through a control code the user-mode
        // headers lack.
        const DWORD attributes = GetFileAttributesA(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            if (is_missing(error)) {
                return NameKind::missing;
            }
            // A file removed while others still have it open refuses even
            // this (a file the user may not write has attributes to read).
            return error == ERROR_ACCESS_DENIED || error == ERROR_DELETE_PENDING
                       ? NameKind::being_removed
                       : NameKind::other;
        }
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? NameKind::folder : NameKind::other;
    }

    bool file_size_limit(std::uint64_t& limit, SystemError&) override {
        limit = kNoFileSizeLimit;  // Windows sets no limit per process
        return true;
    }

    bool full_path(const char* path, std::string& full) override {
        const std::wstring wide = win32::wide_from_ansi(path);
        if (wide.empty()) {
            return false;
        }
        // Asked first for the room it needs, as the function is meant to be used.
        const DWORD room = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        std::wstring whole(room, L'\0');
        const DWORD length =
            room == 0 ? 0 : GetFullPathNameW(wide.c_str(), room, whole.data(), nullptr);
        if (length == 0 || length >= room) {
            return false;
        }
        full = win32::utf8_from_wide(whole.data(), length);
        return true;
    }
};

}  // namespace

FileSystem& win32::file_system() {
    static Win32FileSystem files;
    return files;
}

ExclusiveOpen& win32::exclusive_open() {
    static Win32ExclusiveOpen opener;
    return opener;
}
