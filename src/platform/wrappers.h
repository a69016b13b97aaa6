// Forwarding wrappers for the groups of the environment: each hands every
// call to the group it wraps, so that a test, or a tool that changes one
// answer of the system, overrides only the calls it changes. A wrapped file
// system wraps each file it opens through wrap(), so that a test can put its
// own File in the way of the calls a run makes on the open file.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/environment.h"

class FileWrapper : public File {
  public:
    // `inner` must not be null. The base is initialised before inner_, so regular() is read while
    // `inner` still holds the file.
    explicit FileWrapper(std::unique_ptr<File> inner)
        : File(inner->regular()), inner_(std::move(inner)) {}

    File& inner() {
        return *inner_;
    }

    LockResult try_lock(SystemError& error) override {
        return inner_->try_lock(error);
    }
    InheritedLock inherited_lock(SystemError& error) override {
        return inner_->inherited_lock(error);
    }
    NameCheck check_named(SystemError& error) override {
        return inner_->check_named(error);
    }
    bool length(std::uint64_t& length, SystemError& error) override {
        return inner_->length(length, error);
    }
    bool identity(FileIdentity& identity, SystemError& error) override {
        return inner_->identity(identity, error);
    }
    AppendWrite append(const char* data, std::size_t size, std::size_t& written, std::uint64_t& end,
                       SystemError& error) override {
        return inner_->append(data, size, written, end, error);
    }
    WriteBack start_write_back(std::uint64_t offset, std::uint64_t length,
                               SystemError& error) override {
        return inner_->start_write_back(offset, length, error);
    }
    SyncResult sync(SyncDepth depth, SystemError& error) override {
        return inner_->sync(depth, error);
    }
    SyncResult sync_folder(SyncDepth depth, SystemError& error) override {
        return inner_->sync_folder(depth, error);
    }
    std::string folder() override {
        return inner_->folder();
    }
    bool cut_back(std::uint64_t length, SystemError& error) override {
        return inner_->cut_back(length, error);
    }
    bool space(FileSpace& space, SystemError& error) override {
        return inner_->space(space, error);
    }
    void wait_writable(int milliseconds) override {
        inner_->wait_writable(milliseconds);
    }

  private:
    std::unique_ptr<File> inner_;
};

class FileSystemWrapper : public FileSystem {
  public:
    explicit FileSystemWrapper(FileSystem& inner) : inner_(inner) {}

    // Called with every file that open_append opened; returns what the run
    // gets in its place (by default the file itself).
    virtual std::unique_ptr<File> wrap(std::unique_ptr<File> file) {
        return file;
    }

    OpenResult open_append(const char* path, bool create_new, std::unique_ptr<File>& file,
                           SystemError& error) override {
        const OpenResult opened = inner_.open_append(path, create_new, file, error);
        // On another result `file` stays as the inner call left it. The result is passed on
        // unchanged, so a wrap() that returned null would leave the caller with `opened` and no
        // file.
        if (opened == OpenResult::opened) {
            file = wrap(std::move(file));
        }
        return opened;
    }
    NameKind name_kind(const char* path, std::string& link_target) override {
        return inner_.name_kind(path, link_target);
    }
    bool file_size_limit(std::uint64_t& limit, SystemError& error) override {
        return inner_.file_size_limit(limit, error);
    }
    bool full_path(const char* path, std::string& full) override {
        return inner_.full_path(path, full);
    }

  private:
    FileSystem& inner_;
};

class StreamsWrapper : public Streams {
  public:
    explicit StreamsWrapper(Streams& inner) : inner_(inner) {}

    bool is_terminal(StandardStream stream) override {
        return inner_.is_terminal(stream);
    }
    int terminal_width(StandardStream stream) override {
        return inner_.terminal_width(stream);
    }
    bool erases_below(StandardStream stream) override {
        return inner_.erases_below(stream);
    }
    // An override must return a view whose characters outlive the call, such as a literal.
    std::string_view line_end() override {
        return inner_.line_end();
    }
    InputRead read_input(char* data, std::size_t capacity, std::size_t& got,
                         SystemError& error) override {
        return inner_.read_input(data, capacity, got, error);
    }
    void wait_for_input(int milliseconds) override {
        inner_.wait_for_input(milliseconds);
    }
    bool unread_input(std::size_t count) override {
        return inner_.unread_input(count);
    }
    bool read_input_start(char* data, std::size_t size, std::size_t& got,
                          std::uint64_t& position) override {
        return inner_.read_input_start(data, size, got, position);
    }
    StreamWrite write(StandardStream stream, const char* data, std::size_t size, int wait_ms,
                      std::size_t& written, SystemError& error) override {
        return inner_.write(stream, data, size, wait_ms, written, error);
    }

  private:
    Streams& inner_;
};

class StopsWrapper : public Stops {
  public:
    explicit StopsWrapper(Stops& inner) : inner_(inner) {}

    void catch_requests() override {
        inner_.catch_requests();
    }
    void release_requests() override {
        inner_.release_requests();
    }
    // The transaction asks once whether a request is pending and again to record it, so an
    // override must go on giving a request that it has given.
    StopRequest request() override {
        return inner_.request();
    }
    void end_by(const StopRequest& request) override {
        inner_.end_by(request);
    }
    // The transaction times its waits by this clock but spends them in pause() or a file's
    // wait_writable(), so faking the clock alone does not shorten the pauses.
    std::int64_t now_ms() override {
        return inner_.now_ms();
    }
    void pause(int milliseconds) override {
        inner_.pause(milliseconds);
    }

  private:
    Stops& inner_;
};
