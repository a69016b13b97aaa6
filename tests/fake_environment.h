// Environments for tests.
//
// FakeEnvironment is a system in memory where nothing goes wrong: one file,
// one clock, one stop state, standard streams that end at once and take
// every byte. A test derives from it and overrides only the calls whose
// answers it changes, calling the base for the rest, so that what the
// system "is" stays in one place: the clock moves only in pauses and waits,
// and pause and stop_request read the same stop state, as they do on a real
// system, where the signal flag that ends a pause is the one that
// stop_request reports.
//
// WrappedEnvironment hands every call to the system's own environment, for
// tests that run the real system and change one call, as another program
// would have it behave.
//
// Header only: the fuzz targets use them too, and fuzz/run.sh compiles
// nothing of tests/ but the target.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/environment.h"

// What the fake's end_by_stop_request throws: a test cannot end its own
// process, but can see that the program would have.
struct EndedByStopRequest {
    StopRequest request;
};

class FakeEnvironment : public Environment {
  public:
    // ---- The state of the system, one fact in one place

    std::int64_t clock_ms = 0;  // moves only in pause and wait_for_input
    StopRequest stop;           // the request noted, pending from then on

    // The one file there is, whatever the path. Its identity changes with
    // every creation, as a new file on a real volume gets a new index.
    struct File {
        bool exists = false;
        bool regular = true;
        std::string bytes;
        std::uint64_t generation = 0;
    } file;

    // Standard output and error as they were written.
    std::string output;
    std::string error_output;

    // ---- What the program did

    int pauses = 0;
    int opens = 0;         // files opened, by open_append and open_unshared
    int open_handles = 0;  // still open: 0 at the end of every run
    int folder_syncs = 0;  // sync_folder calls
    int removals = 0;      // files gone by remove_when_closed
    bool stops_caught = false;
    bool stops_released = false;
    bool wrote_unlocked = false;  // an append without the lock

    // Notes a stop request, unless one is noted already: the first stays.
    void request_stop(int signal = 2) {
        if (stop.kind == StopRequest::Kind::none) {
            stop = {StopRequest::Kind::signal, signal};
        }
    }

    bool stop_pending() const {
        return stop.kind != StopRequest::Kind::none;
    }

    // Brings a file into being as another program would, with `bytes`.
    void create_file(std::string bytes = "") {
        file.exists = true;
        file.bytes = std::move(bytes);
        ++file.generation;
    }

    // ---- Errors and time

    // The system's words for an error, recognisable in a message.
    std::string error_text(SystemError error) override {
        return "{" + std::to_string(error) + "}";
    }

    std::int64_t now_ms() override {
        return clock_ms;
    }

    // ---- Standard streams

    void prepare_standard_streams() override {}
    bool is_terminal(StandardStream) override {
        return false;
    }
    bool input_end_leaves_line_open() override {
        return false;
    }
    InputRead read_input(char*, std::size_t, std::size_t& got, SystemError&) override {
        got = 0;
        return InputRead::ended;
    }
    void wait_for_input(int milliseconds) override {
        if (!stop_pending()) {
            clock_ms += milliseconds;
        }
    }
    bool unread_input(std::size_t) override {
        return false;
    }
    bool read_input_start(char*, std::size_t, std::size_t&, std::uint64_t&) override {
        return false;
    }
    StreamWrite write_standard(StandardStream stream, const char* data, std::size_t size, int,
                               std::size_t& written, SystemError&) override {
        (stream == StandardStream::error ? error_output : output).append(data, size);
        written = size;
        return StreamWrite::wrote;
    }
    int terminal_width(StandardStream) override {
        return 0;
    }
    bool console_is_own() override {
        return false;
    }
    std::string argument_text(const char* argument) override {
        return argument;
    }

    // ---- Code pages: none, as on POSIX

    unsigned ansi_code_page() override {
        return 0;
    }
    bool to_code_page(std::string_view, unsigned, std::string&) override {
        return false;
    }

    // ---- Stop requests

    void end_at_stop_requests() override {}
    void catch_stop_requests() override {
        stops_caught = true;
    }
    void release_stop_requests() override {
        stops_released = true;
    }
    StopRequest stop_request() override {
        return stop;
    }
    std::string signal_text(int number) override {
        return number == 2 ? "Interrupt" : "";
    }
    [[noreturn]] void end_by_stop_request(const StopRequest& request) override {
        throw EndedByStopRequest{request};
    }
    // A pause with a request pending returns at once; time passes otherwise.
    void pause(const AppendFile*, int milliseconds) override {
        ++pauses;
        if (!stop_pending()) {
            clock_ms += milliseconds;
        }
    }

    // ---- The definition file

    OpenResult open_append(const char* path, bool create_new, AppendFile& opened,
                           SystemError& error) override {
        opened = AppendFile{};
        if (create_new && file.exists) {
            error = 17;
            return OpenResult::exists;
        }
        if (!create_new && !file.exists) {
            error = 2;
            return OpenResult::missing;
        }
        if (create_new) {
            create_file();
        }
        open_handle(path, opened);
        return OpenResult::opened;
    }
    NameKind name_kind(const char*, std::string&) override {
        return file.exists ? NameKind::other : NameKind::missing;
    }
    LockResult try_lock(AppendFile& locked, SystemError&) override {
        lock_holder_ = locked.handle;
        return LockResult::taken;
    }
    InheritedLock inherited_lock(const AppendFile&, SystemError&) override {
        return InheritedLock::none;
    }
    // The name leads to the open file while no other file took its place.
    NameCheck check_named(const AppendFile& named, SystemError&) override {
        return file.exists && generation_of_[named.handle] == file.generation ? NameCheck::same
                                                                              : NameCheck::moved;
    }
    bool length(const AppendFile&, std::uint64_t& length, SystemError&) override {
        length = file.bytes.size();
        return true;
    }
    bool identity(const AppendFile& opened, FileIdentity& identity, SystemError&) override {
        identity = {1, 0, generation_of_[opened.handle]};
        return true;
    }
    AppendWrite append(AppendFile& to, const char* data, std::size_t size, std::size_t& written,
                       std::uint64_t& end, SystemError&) override {
        wrote_unlocked |= lock_holder_ == -1 || lock_holder_ != to.handle;
        file.bytes.append(data, size);
        written = size;
        end = file.bytes.size();
        return AppendWrite::wrote;
    }
    bool sync(AppendFile&, SystemError&) override {
        return true;
    }
    FolderSync sync_folder(const AppendFile&, SystemError&) override {
        ++folder_syncs;
        return FolderSync::synced;
    }
    bool cut_back(AppendFile&, std::uint64_t length, SystemError&) override {
        if (length > file.bytes.size()) {
            throw std::logic_error("a cut that lengthens the file");
        }
        file.bytes.resize(static_cast<std::size_t>(length));
        return true;
    }
    void close(AppendFile& closed) override {
        if (closed.handle == -1) {
            return;
        }
        --open_handles;
        if (closed.handle == lock_holder_) {
            lock_holder_ = -1;
        }
        if (closed.handle == removed_when_closed_) {
            removed_when_closed_ = -1;
            if (generation_of_[closed.handle] == file.generation) {
                file = File{false, file.regular, "", file.generation};
                ++removals;
            }
        }
        generation_of_.erase(closed.handle);
        closed.handle = -1;
    }
    // A system that can tell: nobody else has the file open here.
    UnsharedOpen open_unshared(const char* path, AppendFile& opened, SystemError& error) override {
        opened = AppendFile{};
        if (!file.exists) {
            error = 2;
            return UnsharedOpen::missing;
        }
        open_handle(path, opened);
        return UnsharedOpen::opened;
    }
    bool remove_when_closed(AppendFile& opened, SystemError&) override {
        removed_when_closed_ = opened.handle;
        return true;
    }
    // Room without end, as a file system that keeps no count answers.
    bool file_space(const AppendFile&, FileSpace& space, SystemError&) override {
        space = FileSpace{4096, ~std::uint64_t{0} / 4096, 0};
        return true;
    }
    bool file_size_limit(std::uint64_t& limit, SystemError&) override {
        limit = kNoFileSizeLimit;
        return true;
    }
    std::string full_path(const char* path) override {
        return std::string("/x/") + path;
    }

  private:
    void open_handle(const char* path, AppendFile& opened) {
        ++opens;
        ++open_handles;
        opened.path = path;
        opened.handle = next_handle_++;
        opened.regular = file.regular;
        generation_of_[opened.handle] = file.generation;
    }

    std::intptr_t next_handle_ = 3;
    std::intptr_t lock_holder_ = -1;
    std::intptr_t removed_when_closed_ = -1;
    // Which file each open handle has: the one the name led to when it was opened.
    std::map<std::intptr_t, std::uint64_t> generation_of_;
};

// The system's own environment, every call handed on.
class WrappedEnvironment : public Environment {
  public:
    WrappedEnvironment() : real_(platform_environment()) {}

    Environment& real() {
        return *real_;
    }

    std::string error_text(SystemError error) override {
        return real_->error_text(error);
    }
    std::int64_t now_ms() override {
        return real_->now_ms();
    }
    void prepare_standard_streams() override {
        real_->prepare_standard_streams();
    }
    bool is_terminal(StandardStream stream) override {
        return real_->is_terminal(stream);
    }
    bool input_end_leaves_line_open() override {
        return real_->input_end_leaves_line_open();
    }
    InputRead read_input(char* data, std::size_t capacity, std::size_t& got,
                         SystemError& error) override {
        return real_->read_input(data, capacity, got, error);
    }
    void wait_for_input(int milliseconds) override {
        real_->wait_for_input(milliseconds);
    }
    bool unread_input(std::size_t count) override {
        return real_->unread_input(count);
    }
    bool read_input_start(char* data, std::size_t size, std::size_t& got,
                          std::uint64_t& position) override {
        return real_->read_input_start(data, size, got, position);
    }
    StreamWrite write_standard(StandardStream stream, const char* data, std::size_t size,
                               int wait_ms, std::size_t& written, SystemError& error) override {
        return real_->write_standard(stream, data, size, wait_ms, written, error);
    }
    int terminal_width(StandardStream stream) override {
        return real_->terminal_width(stream);
    }
    bool console_is_own() override {
        return real_->console_is_own();
    }
    std::string argument_text(const char* argument) override {
        return real_->argument_text(argument);
    }
    unsigned ansi_code_page() override {
        return real_->ansi_code_page();
    }
    bool to_code_page(std::string_view word, unsigned code_page, std::string& converted) override {
        return real_->to_code_page(word, code_page, converted);
    }
    void end_at_stop_requests() override {
        real_->end_at_stop_requests();
    }
    void catch_stop_requests() override {
        real_->catch_stop_requests();
    }
    void release_stop_requests() override {
        real_->release_stop_requests();
    }
    StopRequest stop_request() override {
        return real_->stop_request();
    }
    std::string signal_text(int number) override {
        return real_->signal_text(number);
    }
    [[noreturn]] void end_by_stop_request(const StopRequest& request) override {
        real_->end_by_stop_request(request);
        std::abort();  // the call through the pointer is not known not to return
    }
    void pause(const AppendFile* file, int milliseconds) override {
        real_->pause(file, milliseconds);
    }
    OpenResult open_append(const char* path, bool create_new, AppendFile& file,
                           SystemError& error) override {
        return real_->open_append(path, create_new, file, error);
    }
    NameKind name_kind(const char* path, std::string& link_target) override {
        return real_->name_kind(path, link_target);
    }
    LockResult try_lock(AppendFile& file, SystemError& error) override {
        return real_->try_lock(file, error);
    }
    InheritedLock inherited_lock(const AppendFile& file, SystemError& error) override {
        return real_->inherited_lock(file, error);
    }
    NameCheck check_named(const AppendFile& file, SystemError& error) override {
        return real_->check_named(file, error);
    }
    bool length(const AppendFile& file, std::uint64_t& length, SystemError& error) override {
        return real_->length(file, length, error);
    }
    bool identity(const AppendFile& file, FileIdentity& identity, SystemError& error) override {
        return real_->identity(file, identity, error);
    }
    AppendWrite append(AppendFile& file, const char* data, std::size_t size, std::size_t& written,
                       std::uint64_t& end, SystemError& error) override {
        return real_->append(file, data, size, written, end, error);
    }
    bool sync(AppendFile& file, SystemError& error) override {
        return real_->sync(file, error);
    }
    FolderSync sync_folder(const AppendFile& file, SystemError& error) override {
        return real_->sync_folder(file, error);
    }
    bool cut_back(AppendFile& file, std::uint64_t length, SystemError& error) override {
        return real_->cut_back(file, length, error);
    }
    void close(AppendFile& file) override {
        real_->close(file);
    }
    UnsharedOpen open_unshared(const char* path, AppendFile& file, SystemError& error) override {
        return real_->open_unshared(path, file, error);
    }
    bool remove_when_closed(AppendFile& file, SystemError& error) override {
        return real_->remove_when_closed(file, error);
    }
    bool file_space(const AppendFile& file, FileSpace& space, SystemError& error) override {
        return real_->file_space(file, space, error);
    }
    bool file_size_limit(std::uint64_t& limit, SystemError& error) override {
        return real_->file_size_limit(limit, error);
    }
    std::string full_path(const char* path) override {
        return real_->full_path(path);
    }

  private:
    std::unique_ptr<Environment> real_;
};
