#include "simulated_system.h"

#include <algorithm>
#include <cstring>

namespace {

// The system's errors, as POSIX numbers and words them.
const SystemError kMissing{2, "No such file or directory"};
const SystemError kIo{5, "Input/output error"};
const SystemError kDenied{13, "Permission denied"};
const SystemError kExists{17, "File exists"};
const SystemError kFolder{21, "Is a directory"};
const SystemError kInvalid{22, "Invalid argument"};
const SystemError kTooManyFiles{24, "Too many open files"};
const SystemError kTooLarge{27, "File too large"};
const SystemError kNoSpace{28, "No space left on device"};
const SystemError kPipe{29, "Illegal seek"};

// The longest chain of links that is followed; a longer one, or a loop, counts as leading nowhere.
// resolved() and crash() both keep to this limit.
constexpr int kMostLinks = 40;

// Resolves a relative name against folder, as for a link's target: dir and b give dir/b, while /b
// stays /b. Names are plain map keys, so dots and doubled slashes are not tidied away.
std::string joined(const std::string& folder, const std::string& name) {
    if (!name.empty() && name[0] == '/') {
        return name;
    }
    return folder.empty() ? name : folder + "/" + name;
}

// Picks out the other programs' bytes, in order. writers holds one mark per byte and must be as
// long as bytes.
std::string theirs_of(const std::string& bytes, const std::string& writers) {
    std::string theirs;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (writers[i] == SimulatedSystem::kTheirs) {
            theirs += bytes[i];
        }
    }
    return theirs;
}

}  // namespace

// Everything before the last slash: a/b/c gives a/b, and a name without a slash gives the empty
// string.
std::string simulated_folder(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? "" : name.substr(0, slash);
}

// ---- The program's handles

class SimulatedSystem::OpenFile final : public File {
  public:
    // `entry`: the name of the file's own entry, through any links.
    OpenFile(SimulatedSystem& system, std::shared_ptr<Node> node, std::string path,
             const std::string& entry)
        : File(node->regular),
          system_(system),
          node_(std::move(node)),
          path_(std::move(path)),
          folder_(simulated_folder(entry)) {
        // The node's count makes open_unshared refuse a file that is in use. In the system, opens
        // only grows, while open_handles falls again on closing.
        ++node_->handles;
        ++system_.opens;
        ++system_.open_handles;
    }

    // Closing gives up the lock, but only if this handle is the one holding it.
    ~OpenFile() override {
        if (node_->holder == this) {
            node_->holder = nullptr;
        }
        --node_->handles;
        --system_.open_handles;
    }

    // Never waits. The holder is known by its address, so the handle that has the lock may take it
    // again, and a handle of another program competes for the same field.
    LockResult try_lock(SystemError&) override {
        system_.call("try_lock");
        if (node_->holder != nullptr && node_->holder != this) {
            return LockResult::busy;
        }
        node_->holder = this;
        return LockResult::taken;
    }

    // The test sets the answer beforehand; only an unknown one comes with an error.
    InheritedLock inherited_lock(SystemError& error) override {
        system_.call("inherited_lock");
        if (system_.inherited == InheritedLock::unknown) {
            error = kTooManyFiles;
        }
        return system_.inherited;
    }

    // Follows the path afresh and expects the node that was opened. The folder must match too: if
    // a link now leads to the same node in another folder, sync_folder would still sync the folder
    // found at opening.
    NameCheck check_named(SystemError&) override {
        system_.call("check_named");
        const Entry* entry = nullptr;
        const std::string name = system_.resolved(path_, &entry);
        if (entry == nullptr || entry->node != node_ || simulated_folder(name) != folder_) {
            return NameCheck::moved;
        }
        return NameCheck::same;
    }

    bool length(std::uint64_t& length, SystemError&) override {
        system_.call("length");
        length = node_->bytes.size();
        return true;
    }

    bool identity(FileIdentity& identity, SystemError&) override {
        system_.call("identity");
        identity = {1, 0, node_->id};
        return true;
    }

    AppendWrite append(const char* data, std::size_t size, std::size_t& written, std::uint64_t& end,
                       SystemError& error) override {
        system_.call("append");
        // Set before any return, so that a failure leaves nothing written and an unknown end.
        written = 0;
        end = kUnknownOffset;
        if (!node_->regular) {
            // A FIFO whose reader takes everything: its bytes are what the
            // reader got.
            system_.append_to(*node_, data, size, kMine);
            written = size;
            return AppendWrite::wrote;
        }
        // Stays set once a write to a regular file was tried without the lock, even if that write
        // then fails for size or space.
        system_.wrote_unlocked |= node_->holder != this;
        const std::uint64_t length = node_->bytes.size();
        if (length >= system_.file_size_limit) {
            error = kTooLarge;
            return AppendWrite::failed;
        }
        if (system_.room == 0) {
            error = kNoSpace;
            return AppendWrite::failed;
        }
        // Takes as much as fits, as a real short write does. With 10 bytes to write, room for 4
        // and a distant size limit, 4 are written and room falls to 0; the next call fails with
        // kNoSpace.
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>({size, system_.room, system_.file_size_limit - length}));
        system_.append_to(*node_, data, n, kMine);
        system_.room -= n;
        written = n;
        end = node_->bytes.size();
        return AppendWrite::wrote;
    }

    WriteBack start_write_back(std::uint64_t offset, std::uint64_t length,
                               SystemError& error) override {
        system_.call("start_write_back");
        if (!node_->regular) {
            error = kPipe;
            return WriteBack::failed;
        }
        system_.write_backs.emplace_back(offset, length);
        if (system_.failing_write_backs > 0) {
            --system_.failing_write_backs;
            error = kIo;
            return WriteBack::failed;
        }
        return WriteBack::started;
    }

    SyncResult sync(SyncDepth, SystemError& error) override {
        system_.call("sync");
        if (system_.failing_syncs > 0) {
            --system_.failing_syncs;
            system_.fail_sync(*node_);
            error = kIo;
            return SyncResult::failed;
        }
        system_.sync_data(*node_);
        return SyncResult::synced;
    }

    SyncResult sync_folder(SyncDepth, SystemError& error) override {
        system_.call("sync_folder");
        ++system_.folder_syncs;
        if (!system_.folders_readable) {
            error = kDenied;
            return SyncResult::not_allowed;
        }
        if (!system_.folders_syncable) {
            error = kInvalid;
            return SyncResult::not_supported;
        }
        if (system_.failing_folder_syncs > 0) {
            --system_.failing_folder_syncs;
            error = kIo;
            return SyncResult::failed;
        }
        system_.sync_folder(folder_);
        return SyncResult::synced;
    }

    std::string folder() override {
        return folder_.empty() ? "." : folder_;
    }

    bool cut_back(std::uint64_t length, SystemError&) override {
        system_.call("cut_back");
        if (length < node_->bytes.size()) {
            system_.room += node_->bytes.size() - length;
            system_.cut_back(*node_, static_cast<std::size_t>(length));
        }
        return true;
    }

    bool space(FileSpace& space, SystemError&) override {
        system_.call("space");
        space = FileSpace{1, system_.room, std::uint64_t{1} << 50};
        return true;
    }

    void wait_writable(int milliseconds) override {
        system_.call("wait_writable");
        // Moves the simulated clock on instead of sleeping.
        system_.pause_for(milliseconds);
    }

  private:
    SimulatedSystem& system_;
    const std::shared_ptr<Node> node_;
    const std::string path_;
    const std::string folder_;  // of the file's own entry, found when it was opened
};

class SimulatedSystem::Sole final : public SoleFile {
  public:
    Sole(SimulatedSystem& system, std::shared_ptr<Node> node, std::string name)
        : system_(system), node_(std::move(node)), name_(std::move(name)) {
        // Counted like any other handle, so a second open_unshared of this file finds it in use.
        ++node_->handles;
        ++system_.opens;
        ++system_.open_handles;
    }

    ~Sole() override {
        --node_->handles;
        --system_.open_handles;
        const auto at = system_.names_.find(name_);
        // The name is erased only if it still leads to this node, so a file put in its place
        // meanwhile is kept. The synced names change only when the folder is synced.
        if (remove_ && at != system_.names_.end() && at->second.node == node_) {
            system_.names_.erase(at);
            ++system_.removals;
        }
    }

    bool identity(FileIdentity& identity, SystemError&) override {
        system_.call("identity");
        identity = {1, 0, node_->id};
        return true;
    }

    bool length(std::uint64_t& length, SystemError&) override {
        system_.call("length");
        length = node_->bytes.size();
        return true;
    }

    bool remove_when_closed(SystemError&) override {
        system_.call("remove_when_closed");
        // Only a mark; the destructor does the removal.
        remove_ = true;
        return true;
    }

  private:
    SimulatedSystem& system_;
    const std::shared_ptr<Node> node_;
    const std::string name_;
    bool remove_ = false;
};

// ---- The groups

class SimulatedSystem::Files final : public FileSystem {
  public:
    explicit Files(SimulatedSystem& system) : system_(system) {}

    OpenResult open_append(const char* path, bool create_new, std::unique_ptr<File>& file,
                           SystemError& error) override {
        system_.call("open_append");
        auto& names = system_.names_;
        if (create_new) {
            // As O_CREAT | O_EXCL: any name taken, a dangling link too.
            if (names.count(path) != 0) {
                error = kExists;
                return OpenResult::exists;
            }
            Entry entry;
            entry.node = system_.new_node(true);
            // The new name is not yet among the synced ones, so a crash can lose the file until
            // its folder is synced.
            names[path] = entry;
            file = std::make_unique<OpenFile>(system_, entry.node, path, path);
            return OpenResult::opened;
        }
        const Entry* entry = nullptr;
        const std::string name = system_.resolved(path, &entry);
        if (entry == nullptr) {
            error = kMissing;
            return OpenResult::missing;
        }
        if (entry->kind == Entry::Kind::folder) {
            error = kFolder;
            return OpenResult::failed;
        }
        // Keeps the path as given, for check_named to follow again, while the resolved name
        // decides which folder gets synced.
        file = std::make_unique<OpenFile>(system_, entry->node, path, name);
        return OpenResult::opened;
    }

    NameKind name_kind(const char* path, std::string& link_target) override {
        system_.call("name_kind");
        const auto at = system_.names_.find(path);
        if (at == system_.names_.end()) {
            return NameKind::missing;
        }
        switch (at->second.kind) {
            case Entry::Kind::folder:
                return NameKind::folder;
            case Entry::Kind::file:
                return NameKind::other;
            case Entry::Kind::link:
                break;
        }
        // A link is judged by what it finally leads to. If that is nothing, link_target gets the
        // first link's own text, not the end of the chain; for other kinds it is left alone.
        const Entry* entry = nullptr;
        system_.resolved(path, &entry);
        if (entry == nullptr) {
            link_target = at->second.target;
            return NameKind::dangling_link;
        }
        return entry->kind == Entry::Kind::folder ? NameKind::folder : NameKind::other;
    }

    bool file_size_limit(std::uint64_t& limit, SystemError&) override {
        system_.call("file_size_limit");
        limit = system_.file_size_limit;
        return true;
    }

    bool full_path(const char* path, std::string& full) override {
        system_.call("full_path");
        // Relative paths are placed under /sim, and absolute ones come back unchanged.
        full = joined("/sim", path);
        return true;
    }

  private:
    SimulatedSystem& system_;
};

class SimulatedSystem::Exclusive final : public ExclusiveOpen {
  public:
    explicit Exclusive(SimulatedSystem& system) : system_(system) {}

    Result open_unshared(const char* path, std::unique_ptr<SoleFile>& file,
                         SystemError& error) override {
        system_.call("open_unshared");
        const Entry* entry = nullptr;
        const std::string name = system_.resolved(path, &entry);
        if (entry == nullptr) {
            error = kMissing;
            return Result::missing;
        }
        // A folder has no node, so it fails outright. Any open handle, the program's own or
        // another's, makes the file shared.
        if (entry->node == nullptr || entry->node->handles > 0) {
            error = kDenied;
            return entry->node == nullptr ? Result::failed : Result::shared;
        }
        // Given the resolved name, so that removal on closing takes away the file itself and not a
        // link to it.
        file = std::make_unique<Sole>(system_, entry->node, name);
        return Result::opened;
    }

  private:
    SimulatedSystem& system_;
};

class SimulatedSystem::Streams final : public ::Streams {
  public:
    explicit Streams(SimulatedSystem& system) : system_(system) {}

    bool is_terminal(StandardStream stream) override {
        system_.call("is_terminal");
        return system_.terminal[static_cast<int>(stream)];
    }

    int terminal_width(StandardStream stream) override {
        system_.call("terminal_width");
        return system_.terminal[static_cast<int>(stream)] ? system_.width : 0;
    }

    bool erases_below(StandardStream stream) override {
        system_.call("erases_below");
        return system_.terminal[static_cast<int>(stream)] && system_.erases;
    }

    std::string_view line_end() override {
        return system_.line_end;
    }

    InputRead read_input(char* data, std::size_t capacity, std::size_t& got,
                         SystemError& error) override {
        system_.call("read_input");
        SimulatedSystem& s = system_;
        ++s.read_calls;
        got = 0;
        // Each read that gets through is preceded by input_agains tries that do not. With 2, the
        // results run again, again, got, again, again, got, because the count starts over below.
        if (s.input_agains_done_ < s.input_agains) {
            ++s.input_agains_done_;
            return InputRead::again;
        }
        s.input_agains_done_ = 0;
        if (s.input_at == s.input.size()) {
            error = kIo;
            return s.input_fails_at_end ? InputRead::failed : InputRead::ended;
        }
        std::size_t size = std::min(capacity, s.input.size() - s.input_at);
        // The listed sizes are used first, one per read, then input_piece, always within the
        // capacity and what is left. Ten bytes with sizes {3} and a piece of 2 arrive as 3, 2, 2,
        // 2 and 1.
        if (s.input_reads_done_ < s.input_reads.size()) {
            size = std::min(size, s.input_reads[s.input_reads_done_++]);
        } else if (s.input_piece > 0) {
            size = std::min(size, s.input_piece);
        }
        std::memcpy(data, s.input.data() + s.input_at, size);
        s.input_at += size;
        got = size;
        return InputRead::got;
    }

    void wait_for_input(int milliseconds) override {
        system_.call("wait_for_input");
        ++system_.input_waits;
        system_.pause_for(milliseconds);
    }

    bool unread_input(std::size_t count) override {
        system_.call("unread_input");
        // Recorded even when refused, so a test can see what was asked. Only a file can go back,
        // and not past its start.
        system_.unread.push_back(count);
        if (system_.input_is_file && count <= system_.input_at) {
            system_.input_at -= count;
            return true;
        }
        return false;
    }

    bool read_input_start(char* data, std::size_t size, std::size_t& got,
                          std::uint64_t& position) override {
        system_.call("read_input_start");
        // Reads from the beginning of the input without moving input_at, and reports that position
        // beside the bytes. With nothing consumed yet there is nothing to give.
        if (!system_.input_is_file || system_.input_at == 0) {
            return false;
        }
        got = std::min(size, system_.input.size());
        std::memcpy(data, system_.input.data(), got);
        position = system_.input_at;
        return true;
    }

    StreamWrite write(StandardStream stream, const char* data, std::size_t size, int wait_ms,
                      std::size_t& written, SystemError&) override {
        system_.call("write");
        if (stream == StandardStream::error && system_.error_latency_ms > 0) {
            if (wait_ms >= 0 && wait_ms < system_.error_latency_ms) {
                system_.clock_ms_ += wait_ms;
                written = 0;
                return StreamWrite::timed_out;
            }
            system_.clock_ms_ += system_.error_latency_ms;
        }
        (stream == StandardStream::error ? system_.error_output : system_.output)
            .append(data, size);
        written = size;
        return StreamWrite::wrote;
    }

  private:
    SimulatedSystem& system_;
};

class SimulatedSystem::Stops final : public ::Stops {
  public:
    explicit Stops(SimulatedSystem& system) : system_(system) {}

    void catch_requests() override {
        system_.call("catch_requests");
        system_.stops_caught = true;
    }
    void release_requests() override {
        system_.call("release_requests");
        system_.stops_released = true;
    }
    StopRequest request() override {
        system_.call("request");
        return system_.stop_;
    }
    void end_by(const StopRequest& request) override {
        system_.call("end_by");
        // Throws instead of ending the process, so control leaves the program's code and the test
        // can catch the request.
        throw EndedByStopRequest{request};
    }
    std::int64_t now_ms() override {
        system_.call("now_ms");
        // This clock moves only through pause_for and let_time_pass, so tests do not depend on
        // real time.
        return system_.clock_ms_;
    }
    void pause(int milliseconds) override {
        system_.call("pause");
        ++system_.pauses;
        system_.pause_for(milliseconds);
    }

  private:
    SimulatedSystem& system_;
};

// ---- Another program

SimulatedSystem::Other::Other(SimulatedSystem& system, std::shared_ptr<Node> node)
    : system_(system), node_(std::move(node)) {
    ++node_->handles;
}

SimulatedSystem::Other::~Other() {
    unlock();
    --node_->handles;
}

// Ignores locks, room and the size limit, and does not go through call(), so before_call can use
// it without setting off the hook again.
void SimulatedSystem::Other::append(const std::string& bytes) {
    system_.append_to(*node_, bytes.data(), bytes.size(), kTheirs);
}

// Competes with the program's try_lock for the same holder.
bool SimulatedSystem::Other::lock() {
    if (node_->holder != nullptr && node_->holder != this) {
        return false;
    }
    node_->holder = this;
    return true;
}

void SimulatedSystem::Other::unlock() {
    if (node_->holder == this) {
        node_->holder = nullptr;
    }
}

void SimulatedSystem::Other::sync() {
    system_.sync_data(*node_);
}

// ---- The system

SimulatedSystem::SimulatedSystem()
    : files_(std::make_unique<Files>(*this)),
      streams_(std::make_unique<Streams>(*this)),
      stops_(std::make_unique<Stops>(*this)),
      exclusive_(std::make_unique<Exclusive>(*this)) {}

// Defined here, where the group classes are complete, as their unique_ptr members need for
// deletion.
SimulatedSystem::~SimulatedSystem() = default;

// Refers to groups that this object owns, so it must not outlive it. can_open_unshared is read
// now; changing it later does not affect an Environment already handed out.
Environment SimulatedSystem::environment() {
    return {*files_, *streams_, *stops_, can_open_unshared ? exclusive_.get() : nullptr,
            nullptr, nullptr};
}

void SimulatedSystem::call(const char* name) {
    // The count rises before the hook runs, and the hook runs before the method does its work, so
    // a rename made there is already visible to check_named.
    ++calls_;
    if (before_call) {
        before_call(name);
    }
}

std::shared_ptr<SimulatedSystem::Node> SimulatedSystem::new_node(bool regular) {
    auto node = std::make_shared<Node>();
    // Ids are not reused, so they can stand for a file's identity and serve as keys in
    // theirs_ever_synced_.
    node->id = next_id_++;
    node->regular = regular;
    return node;
}

// Follows links from path and returns the last name reached. entry points into names_, so it is
// valid only while that name stays; it is null if the name is missing or the chain is too long. A
// link d/a to b gives d/b, even when d/b does not exist.
std::string SimulatedSystem::resolved(const std::string& path, const Entry** entry) const {
    std::string name = path;
    *entry = nullptr;
    for (int links = 0; links <= kMostLinks; ++links) {
        const auto at = names_.find(name);
        if (at == names_.end()) {
            return name;
        }
        if (at->second.kind != Entry::Kind::link) {
            *entry = &at->second;
            return name;
        }
        name = joined(simulated_folder(name), at->second.target);
    }
    return name;
}

void SimulatedSystem::append_to(Node& node, const char* data, std::size_t size, char writer) {
    node.bytes.append(data, size);
    node.writers.append(size, writer);
    node.ends.push_back(node.bytes.size());
}

void SimulatedSystem::sync_data(Node& node) {
    node.before_cuts.clear();
    node.ends.clear();
    node.kept = std::min(node.bytes.size(), node.lost_from);
    const std::string theirs =
        theirs_of(node.bytes.substr(0, node.kept), node.writers.substr(0, node.kept));
    std::string& ever = theirs_ever_synced_[node.id];
    if (theirs.size() > ever.size()) {
        ever = theirs;
    }
}

// As Linux's fsync fails: some of the dirty pages were written, the others
// are marked clean all the same, so that the next sync has nothing left to
// write there and succeeds.
void SimulatedSystem::fail_sync(Node& node) {
    const std::size_t reach = std::min(node.bytes.size(), node.lost_from);
    const std::size_t written = node.kept + (reach - node.kept) / 2;
    node.before_cuts.clear();
    node.ends.clear();
    node.kept = written;
    if (written < node.bytes.size()) {
        node.lost_from = std::min(node.lost_from, written);
    }
}

void SimulatedSystem::cut_back(Node& node, std::size_t length) {
    if (length >= node.bytes.size()) {
        return;
    }
    node.before_cuts.push_back({node.bytes, node.writers, node.kept,
                                std::min(node.bytes.size(), node.lost_from), node.ends});
    node.bytes.resize(length);
    node.writers.resize(length);
    node.kept = std::min(node.kept, length);
    node.ends.clear();
    if (length <= node.lost_from) {
        node.lost_from = std::string::npos;
    }
}

std::vector<std::pair<std::size_t, std::size_t>> SimulatedSystem::states_of(const Node& node) {
    std::vector<std::pair<std::size_t, std::size_t>> states;
    const auto add = [&states](std::size_t moment, std::size_t kept, std::size_t reach,
                               const std::vector<std::size_t>& ends) {
        states.emplace_back(moment, kept);
        // Inside each append and at its end: the disk writes back in pieces.
        std::size_t last = kept;
        for (const std::size_t end : ends) {
            for (const std::size_t at : {last + (end - std::min(last, end)) / 2, end}) {
                if (at > last && at < reach) {
                    states.emplace_back(moment, at);
                    last = at;
                }
            }
        }
        if (reach > last) {
            states.emplace_back(moment, reach);
        }
    };
    for (std::size_t i = 0; i < node.before_cuts.size(); ++i) {
        const Moment& m = node.before_cuts[i];
        add(i, m.kept, m.reach, m.ends);
    }
    add(node.before_cuts.size(), node.kept, std::min(node.bytes.size(), node.lost_from), node.ends);
    return states;
}

void SimulatedSystem::sync_folder(const std::string& folder) {
    // Names gone from the folder are dropped from the synced set, then the present ones are copied
    // in. Only direct entries count, so after a rename across folders each side lasts only once
    // its own folder is synced.
    for (auto at = synced_names_.begin(); at != synced_names_.end();) {
        at = simulated_folder(at->first) == folder && names_.count(at->first) == 0
                 ? synced_names_.erase(at)
                 : std::next(at);
    }
    for (const auto& [entry_name, entry] : names_) {
        if (simulated_folder(entry_name) == folder) {
            synced_names_[entry_name] = entry;
        }
    }
}

void SimulatedSystem::pause_for(int milliseconds) {
    // A pending stop cuts every wait short, so no time passes.
    if (!stop_pending()) {
        clock_ms_ += milliseconds;
    }
}

void SimulatedSystem::let_time_pass(std::int64_t milliseconds) {
    clock_ms_ += milliseconds;
}

void SimulatedSystem::request_stop(int signal) {
    // The first request stays; later ones are ignored.
    if (!stop_pending()) {
        stop_ = {StopRequest::Kind::signal, signal,
                 signal == 2    ? "Interrupt"
                 : signal == 15 ? "Terminated"
                                : ""};
    }
}

void SimulatedSystem::put_file(const std::string& name, const std::string& bytes, bool synced) {
    Entry entry;
    // A fresh node, so handles on a file that had this name before keep the old bytes. The new
    // bytes count as another program's and take nothing from room.
    entry.node = new_node(true);
    append_to(*entry.node, bytes.data(), bytes.size(), kTheirs);
    names_[name] = entry;
    // Without this, neither the name nor the bytes would survive a crash that loses unsynced
    // state.
    if (synced) {
        sync_data(*entry.node);
        synced_names_[name] = entry;
    }
}

void SimulatedSystem::put_folder(const std::string& name) {
    Entry entry;
    entry.kind = Entry::Kind::folder;
    names_[name] = entry;
    synced_names_[name] = entry;
}

void SimulatedSystem::put_link(const std::string& name, const std::string& target) {
    Entry entry;
    entry.kind = Entry::Kind::link;
    // Kept as text and not checked, so a test can make dangling links and loops.
    entry.target = target;
    names_[name] = entry;
    synced_names_[name] = entry;
}

void SimulatedSystem::put_fifo(const std::string& name) {
    Entry entry;
    // Differs from a file only in its node, which is not regular; append then ignores the limits
    // and the lock.
    entry.node = new_node(false);
    names_[name] = entry;
    synced_names_[name] = entry;
}

void SimulatedSystem::rename(const std::string& from, const std::string& to) {
    const auto at = names_.find(from);
    if (at != names_.end()) {
        // Replaces whatever had the new name; handles on that node stay usable. The synced names
        // still show the old state until the folder is synced.
        names_[to] = at->second;
        names_.erase(from);
    }
}

void SimulatedSystem::remove(const std::string& name) {
    names_.erase(name);
}

// Follows links. Null means a missing name or a folder, which has no node.
const SimulatedSystem::Node* SimulatedSystem::node(const std::string& name) const {
    const Entry* entry = nullptr;
    resolved(name, &entry);
    return entry != nullptr ? entry->node.get() : nullptr;
}

bool SimulatedSystem::exists(const std::string& name) const {
    // Looks at the name itself without following it, so a dangling link exists.
    return names_.count(name) != 0;
}

const std::string& SimulatedSystem::bytes(const std::string& name) const {
    // Static, because the function returns a reference and needs something lasting to refer to
    // when there is no file.
    static const std::string none;
    const Node* found = node(name);
    return found != nullptr ? found->bytes : none;
}

// Opens the file that name leads to, or makes an empty one that is not yet synced. The name must
// not lead to a folder, which has no node to open.
std::unique_ptr<SimulatedSystem::Other> SimulatedSystem::open_other(const std::string& name) {
    const Entry* entry = nullptr;
    resolved(name, &entry);
    if (entry == nullptr) {
        Entry made;
        made.node = new_node(true);
        names_[name] = made;
        entry = &names_[name];
    }
    return std::make_unique<Other>(*this, entry->node);
}

void SimulatedSystem::append_other(const std::string& name, const std::string& bytes) {
    // The handle lasts only for this statement, so the file is not left counted as open.
    open_other(name)->append(bytes);
}

template <typename Visit>
void SimulatedSystem::visit_files(const std::map<std::string, Entry>& names, Visit visit) const {
    for (const auto& [name, entry] : names) {
        std::string target = name;
        const Entry* found = &entry;
        for (int links = 0; found != nullptr && found->kind == Entry::Kind::link; ++links) {
            target = joined(simulated_folder(target), found->target);
            const auto at = names.find(target);
            found = links < kMostLinks && at != names.end() ? &at->second : nullptr;
        }
        if (found != nullptr && found->kind == Entry::Kind::file) {
            visit(name, *found->node);
        }
    }
}

std::size_t SimulatedSystem::crash_states() const {
    std::size_t most = 1;
    for (const auto* names : {&names_, &synced_names_}) {
        visit_files(*names, [&most](const std::string&, const Node& node) {
            most = std::max(most, states_of(node).size());
        });
    }
    return most;
}

std::map<std::string, SimulatedSystem::Survivor> SimulatedSystem::crash(std::size_t state,
                                                                        bool unsynced_names) const {
    std::map<std::string, Survivor> left;
    visit_files(
        unsynced_names ? names_ : synced_names_, [&](const std::string& name, const Node& node) {
            const auto states = states_of(node);
            const auto [moment, length] = states[std::min(state, states.size() - 1)];
            const bool now = moment == node.before_cuts.size();
            const std::string& bytes = now ? node.bytes : node.before_cuts[moment].bytes;
            const std::string& writers = now ? node.writers : node.before_cuts[moment].writers;
            left[name] = {node.id, bytes.substr(0, length), writers.substr(0, length)};
        });
    return left;
}

std::map<std::string, SimulatedSystem::Survivor> SimulatedSystem::crash(bool unsynced_data,
                                                                        bool unsynced_names) const {
    if (!unsynced_data) {
        return crash(std::size_t{0}, unsynced_names);
    }
    std::map<std::string, Survivor> left;
    visit_files(unsynced_names ? names_ : synced_names_,
                [&left](const std::string& name, const Node& node) {
                    left[name] = {node.id, node.bytes, node.writers};
                });
    return left;
}
