// The environment on Linux, macOS, the BSDs and other POSIX systems. What
// differs between them is decided by the build's feature checks
// (ROWGEN_HAVE_*) and ROWGEN_LINUX_EXTRAS, each in one small function of the
// room that needs it: file.cpp (the definition file and its room),
// streams.cpp (the standard streams), stops.cpp (signals and the pause) and
// inherited_lock_*.cpp (the lock that `flock FILE rowgen` hands down).
#pragma once

#include "platform/environment.h"

class PosixEnvironment final : public Environment {
  public:
    std::string error_text(SystemError error) override;
    std::int64_t now_ms() override;

    void prepare_standard_streams() override;
    bool is_terminal(StandardStream stream) override;
    bool input_end_leaves_line_open() override;
    InputRead read_input(char* data, std::size_t capacity, std::size_t& got,
                         SystemError& error) override;
    void wait_for_input(int milliseconds) override;
    bool unread_input(std::size_t count) override;
    bool read_input_start(char* data, std::size_t size, std::size_t& got,
                          std::uint64_t& position) override;
    StreamWrite write_standard(StandardStream stream, const char* data, std::size_t size,
                               int wait_ms, std::size_t& written, SystemError& error) override;
    int terminal_width(StandardStream stream) override;
    bool console_is_own() override;
    std::string argument_text(const char* argument) override;

    unsigned ansi_code_page() override;
    bool to_code_page(std::string_view word, unsigned code_page, std::string& converted) override;

    void end_at_stop_requests() override;
    void catch_stop_requests() override;
    void release_stop_requests() override;
    StopRequest stop_request() override;
    std::string signal_text(int number) override;
    [[noreturn]] void end_by_stop_request(const StopRequest& request) override;
    void pause(const AppendFile* file, int milliseconds) override;

    OpenResult open_append(const char* path, bool create_new, AppendFile& file,
                           SystemError& error) override;
    NameKind name_kind(const char* path, std::string& link_target) override;
    LockResult try_lock(AppendFile& file, SystemError& error) override;
    InheritedLock inherited_lock(const AppendFile& file, SystemError& error) override;
    NameCheck check_named(const AppendFile& file, SystemError& error) override;
    bool length(const AppendFile& file, std::uint64_t& length, SystemError& error) override;
    bool identity(const AppendFile& file, FileIdentity& identity, SystemError& error) override;
    AppendWrite append(AppendFile& file, const char* data, std::size_t size, std::size_t& written,
                       std::uint64_t& end, SystemError& error) override;
    bool sync(AppendFile& file, SystemError& error) override;
    FolderSync sync_folder(const AppendFile& file, SystemError& error) override;
    bool cut_back(AppendFile& file, std::uint64_t length, SystemError& error) override;
    void close(AppendFile& file) override;
    UnsharedOpen open_unshared(const char* path, AppendFile& file, SystemError& error) override;
    bool remove_when_closed(AppendFile& file, SystemError& error) override;
    bool file_space(const AppendFile& file, FileSpace& space, SystemError& error) override;
    bool file_size_limit(std::uint64_t& limit, SystemError& error) override;
    std::string full_path(const char* path) override;
};

// Waits at most `milliseconds` (-1: without limit) until `fd` is ready for
// `events` (fd < 0: for nothing) or a stop signal comes; at once when one
// is pending. True when `fd` is ready. The rooms' one way to wait (stops.cpp).
bool wait_ready(int fd, short events, int milliseconds);
