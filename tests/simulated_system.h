// A system in memory that answers the environment's calls as a real one
// does, from one source for each fact: names lead to file objects, each
// open file holds its own file object (so a name removed or replaced
// leaves it on the old one), locks belong to a file with a holder per
// handle, and whether a file can be opened sharing nothing follows from the
// handles open on it. One clock moves in pauses and waits; one stop state
// ends them; standard input and output are bytes in memory.
//
// It also knows what may be on the disk: for each file, what it held at its
// last sync and every cut back since, any part of which the disk may not
// have seen yet, and for each folder the names it had when it was last
// synced. crash() gives what a power cut at this moment could leave: each
// file in one of the states that a disk writing back on its own leaves,
// independently of the others, with or without the names not yet synced.
//
// Another program is played by the test: its handles (Other) write, lock
// and hold files open, as a shell's >> or `flock` would, and what they
// write is marked as theirs, so that a test can tell whose bytes it finds.
// before_call runs at the start of every call the program makes, for a
// test that acts at a chosen moment, or looks at every moment.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/environment.h"

// What end_by throws: a test cannot end its own process, but can see that
// the program would have.
struct EndedByStopRequest {
    StopRequest request;
};

class SimulatedSystem {
  public:
    SimulatedSystem();
    ~SimulatedSystem();
    SimulatedSystem(const SimulatedSystem&) = delete;
    SimulatedSystem& operator=(const SimulatedSystem&) = delete;

    // The environment over this system: the file system, the streams, the
    // stops, and opening sharing nothing while `can_open_unshared` is set
    // (Windows can, POSIX cannot); no code pages, no console.
    Environment environment();
    bool can_open_unshared = true;

    // Who wrote a byte.
    static constexpr char kMine = 'r';    // the program, through the environment
    static constexpr char kTheirs = 'o';  // another program, through Other

    // ---- Files, as another program sees them

    // What a power cut can leave of a file's bytes, as one moment of them
    // since its last sync: the bytes it held then, of which a cut leaves
    // the first `kept` at least (what the sync put on the disk, less what a
    // cut back since took away) and `reach` at most, with any part of what
    // was appended in between. `ends` are where each of those appends
    // ended, where a cut may fall as well as inside one.
    struct Moment {
        std::string bytes;
        std::string writers;  // one of kMine, kTheirs per byte
        std::size_t kept = 0;
        std::size_t reach = 0;
        std::vector<std::size_t> ends;
    };

    // A file object: its bytes and who wrote each, and what of them may be
    // on the disk.
    struct Node {
        std::uint64_t id = 0;
        bool regular = true;
        std::string bytes;
        std::string writers;  // one of kMine, kTheirs per byte
        // Since the last sync: the kept part of what it held then (less what
        // cuts back took away), the ends of the appends since the last cut
        // back, and what it held before each cut back, which the disk may
        // still show as it may not have seen the cut.
        std::size_t kept = 0;
        std::vector<std::size_t> ends;
        std::vector<Moment> before_cuts;
        // Where a failed sync lost the bytes it did not write: from there on
        // nothing reaches the disk, not even through a later sync, which
        // succeeds over the loss, until a cut back takes the place away.
        std::size_t lost_from = std::string::npos;
        int handles = 0;               // open, the program's and others'
        const void* holder = nullptr;  // of the lock: a handle
    };

    // Makes a file at `name` (replacing what stands there) holding `bytes`
    // written by another program, and on the disk with its name when
    // `synced`, as one that was there before the run.
    void put_file(const std::string& name, const std::string& bytes, bool synced = true);
    void put_folder(const std::string& name);
    void put_link(const std::string& name, const std::string& target);
    void put_fifo(const std::string& name);
    // As `mv` does, and `rm`: neither synced.
    void rename(const std::string& from, const std::string& to);
    void remove(const std::string& name);

    // The bytes of the file `name` leads to (through links), or nullptr.
    const Node* node(const std::string& name) const;
    bool exists(const std::string& name) const;
    const std::string& bytes(const std::string& name) const;  // "" when there is none

    // Another program's handle on a file: open as long as it lives.
    class Other {
      public:
        Other(SimulatedSystem& system, std::shared_ptr<Node> node);
        ~Other();
        Other(const Other&) = delete;
        Other& operator=(const Other&) = delete;
        void append(const std::string& bytes);  // at the end, marked as theirs
        bool lock();                            // false when someone else holds it
        void unlock();
        void sync();

      private:
        SimulatedSystem& system_;
        std::shared_ptr<Node> node_;
    };
    // Opens `name` for another program, creating it (unsynced) when missing.
    std::unique_ptr<Other> open_other(const std::string& name);
    // Appends as a shell's >> does: opens, creating the file when missing,
    // writes and closes, without a lock and without a sync.
    void append_other(const std::string& name, const std::string& bytes);

    // ---- The disk and its limits

    // Bytes the disk can still take; an append past them fails with ENOSPC.
    std::uint64_t room = std::uint64_t{1} << 40;
    std::uint64_t file_size_limit = kNoFileSizeLimit;
    // The next syncs of a file's data fail with EIO, having written the first
    // half of what was not on the disk and lost the rest.
    int failing_syncs = 0;
    int failing_folder_syncs = 0;  // ... and of a folder
    int failing_write_backs = 0;   // the next starts of write-back fail with EIO
    bool folders_readable = true;  // false: a drop box, whose folder this user cannot open
    bool folders_syncable = true;  // false: a file system that cannot sync a folder
    InheritedLock inherited = InheritedLock::none;  // what inherited_lock answers

    // What a power cut now could leave: each name on the disk and the bytes
    // of its file, with who wrote each. Without `unsynced_names`, each
    // folder has the names it had when it was last synced; with them, the
    // names it has now.
    struct Survivor {
        std::uint64_t id = 0;
        std::string bytes;
        std::string writers;
    };
    // The states a power cut can leave a file's bytes in, for the file with
    // the most of them: for each moment since its last sync (at that sync
    // and before each cut back, and now), what it held cut to its kept
    // part, inside and at the end of each append since, and to its reach.
    // The first is what the last sync left.
    std::size_t crash_states() const;
    // Each file in its state number `state` (its last where it has fewer):
    // a check that looks at one file at a time sees every state of every
    // file as the states go by, as though each file were in any of its
    // states independently of the others.
    std::map<std::string, Survivor> crash(std::size_t state, bool unsynced_names) const;
    // Each file with the first of its states, or with `unsynced_data` with
    // what it holds now.
    std::map<std::string, Survivor> crash(bool unsynced_data, bool unsynced_names) const;

    // For each file, the bytes of other programs that were ever on the disk
    // together, in order: no power cut may leave fewer of them.
    const std::map<std::uint64_t, std::string>& theirs_ever_synced() const {
        return theirs_ever_synced_;
    }

    // ---- The clock, stop requests and what runs at each call

    std::int64_t now() const {
        return clock_ms_;
    }
    void let_time_pass(std::int64_t milliseconds);
    // Notes a stop request, unless one is noted already: the first stays.
    void request_stop(int signal = 2);
    bool stop_pending() const {
        return stop_.kind != StopRequest::Kind::none;
    }
    bool stops_caught = false;
    bool stops_released = false;
    int pauses = 0;

    // Runs at the start of each call that the program makes, with its name.
    std::function<void(const char* call)> before_call;
    int calls() const {
        return calls_;
    }

    // ---- Standard streams

    std::string input;           // what standard input holds
    std::size_t input_at = 0;    // how far it is read
    bool input_is_file = false;  // a regular file: it can be moved back and read from its start
    std::vector<std::size_t> input_reads;  // the sizes of the first reads...
    std::size_t input_piece = 0;  // ... then the most any read takes, 0 for as much as fits
    int input_agains = 0;         // reads that find nothing yet before each piece
    bool input_fails_at_end = false;
    std::vector<std::size_t> unread;  // what was handed back, each time
    int input_waits = 0;
    int read_calls = 0;

    std::string output;        // standard output as written
    std::string error_output;  // standard error as written
    // How long standard error takes to take a write (a slow terminal): a
    // write that may not wait as long takes nothing, and its wait passes.
    int error_latency_ms = 0;
    bool terminal[3] = {false, false, false};  // input, output, error
    int width = 0;
    bool erases = false;  // a terminal that obeys ESC [ J
    std::string line_end = "\n";

    // ---- What the program did

    int opens = 0;         // files opened, by open_append and open_unshared
    int open_handles = 0;  // the program's, still open: 0 at the end of every run
    int folder_syncs = 0;
    // Each range of a regular file that start_write_back asked for, as
    // {offset, length}, whether it failed or not. It makes nothing safe:
    // what is on the disk changes only at a sync.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> write_backs;
    int removals = 0;
    bool wrote_unlocked = false;  // an append without the lock

  private:
    struct Entry {
        enum class Kind { file, folder, link } kind = Kind::file;
        std::shared_ptr<Node> node;
        std::string target;  // a link's
    };

    class Files;
    class Streams;
    class Stops;
    class Exclusive;
    class OpenFile;
    class Sole;
    friend class Other;

    void call(const char* name);
    std::shared_ptr<Node> new_node(bool regular);
    // The name `path` leads to through links, and what stands there (null
    // when nothing does).
    std::string resolved(const std::string& path, const Entry** entry) const;
    void append_to(Node& node, const char* data, std::size_t size, char writer);
    void sync_data(Node& node);
    void fail_sync(Node& node);
    void cut_back(Node& node, std::size_t length);
    // The node's crash states: a moment (before_cuts' index, or its size for
    // now) and the length cut to.
    static std::vector<std::pair<std::size_t, std::size_t>> states_of(const Node& node);
    template <typename Visit>
    void visit_files(const std::map<std::string, Entry>& names, Visit visit) const;
    void sync_folder(const std::string& folder);
    void pause_for(int milliseconds);

    std::map<std::string, Entry> names_;
    std::map<std::string, Entry> synced_names_;
    std::map<std::uint64_t, std::string> theirs_ever_synced_;
    std::uint64_t next_id_ = 1;
    std::int64_t clock_ms_ = 0;
    StopRequest stop_;
    int calls_ = 0;
    std::size_t input_reads_done_ = 0;
    int input_agains_done_ = 0;

    std::unique_ptr<Files> files_;
    std::unique_ptr<Streams> streams_;
    std::unique_ptr<Stops> stops_;
    std::unique_ptr<Exclusive> exclusive_;
};

// The folder part of a simulated name, "" for the current folder.
std::string simulated_folder(const std::string& name);
