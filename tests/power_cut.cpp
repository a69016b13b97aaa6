// A power cut on a real file system, one trial at a time, for
// tests/power_cut.sh, which makes the ext4 file system on a loop device and
// mounts it:
//
//   power_cut run ROWGEN MOUNT SEED MANIFEST
//     runs rowgen again and again in folders of its own under MOUNT, each of
//     one kind (appending to a file synced before, the same stopped by a
//     signal while it writes, a file that a shell's >> made and never
//     synced, no file), until a moment drawn from SEED (or, in half of the
//     trials, until a stopped run has ended), when it cuts the power: the
//     file system is shut down without flushing its journal, as a machine
//     that loses power leaves it; then it waits for the run under way to
//     end and writes down in MANIFEST what each run was and how it ended;
//   power_cut check MOUNT MANIFEST
//     once the file system is mounted again, checks each run's file against
//     what rowgen promises after a power cut: the bytes that were on the
//     disk before the run are intact, followed by the whole copy when the
//     run exited 0, by none of it when it took its bytes back before the
//     cut, and by no more than the start of the copy when the cut fell
//     during the run.
//
// What each run types and the copy it must leave come from the tests' own
// model (sessions.h, plain_copy.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plain_copy.h"
#include "sessions.h"

namespace {

// The file system's shutdown request, as ext4 (and f2fs and XFS, under
// other names) takes it: without flushing the journal, whatever was not
// committed to the disk is lost.
constexpr unsigned long kShutdown = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t kNoLogFlush = 2;

// The longest run drawn: long enough that a cut often finds the copy still
// being written, or synced.
constexpr int kMostLines = 300'000;
// When the cut comes, after the trial began.
constexpr int kLatestCutMs = 1500;
// How long a run may take to end after the cut before it counts as stuck.
constexpr int kEndAfterCutMs = 60'000;

enum Kind { kSynced, kStopped, kShell, kMissing, kKinds };
const char* const kKindNames[kKinds] = {
    "appending to a synced file", "stopped by a signal while it writes",
    "a file that a shell's >> made and never synced", "no file"};

struct Run {
    int number = 0;
    Kind kind = kSynced;
    long lines = 0;
    bool ended_before_cut = false;
    bool exited = false;  // ended by exiting; otherwise by a signal
    int status = 0;       // the exit status, or the signal
    bool stuck = false;   // still running long after the cut, and killed
};

std::string folder_of(const std::string& mount, int number) {
    return mount + "/run-" + std::to_string(number);
}

// What the file held before the run, for the kinds that have one.
std::string earlier_bytes(const Run& run) {
    if (run.kind == kMissing) {
        return "";
    }
    std::string bytes;
    for (int i = 0; i <= run.number % 5; ++i) {
        bytes += ";bytes of another program, before run " + std::to_string(run.number) + "\r\n";
    }
    return bytes;
}

// Whether those bytes and the file's name were on the disk before the run.
bool earlier_on_disk(const Run& run) {
    return run.kind == kSynced || run.kind == kStopped;
}

long row_start(const Run& run) {
    return 100 + 1000L * run.number;
}

// The settings that session(lines, x) types.
GeneratorSettings settings_of(const Run& run) {
    return session_row(run.lines, row_start(run));
}

[[noreturn]] void give_up(const std::string& what) {
    std::cerr << "power_cut: " << what << ": " << std::strerror(errno) << "\n";
    std::exit(2);
}

void sync_path(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || fsync(fd) != 0) {
        give_up("cannot sync " + path);
    }
    close(fd);
}

// The run's folder, on the disk before it starts, and its file as the kind
// has it.
void prepare(const std::string& mount, const Run& run) {
    const std::string folder = folder_of(mount, run.number);
    if (mkdir(folder.c_str(), 0755) != 0) {
        give_up("cannot make " + folder);
    }
    sync_path(mount);
    if (run.kind == kMissing) {
        return;
    }
    // As a shell's >> opens it.
    const std::string file = folder + "/Example.ini";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const std::string bytes = earlier_bytes(run);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        give_up("cannot write " + file);
    }
    if (earlier_on_disk(run) && fsync(fd) != 0) {
        give_up("cannot sync " + file);
    }
    close(fd);
    if (earlier_on_disk(run)) {
        sync_path(folder);
    }
}

// Starts rowgen in the run's folder, typing the session through a pipe.
pid_t start(const std::string& rowgen, const std::string& mount, const std::string& errors,
            const Run& run) {
    const std::string typed = session(run.lines, row_start(run));
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        give_up("cannot make a pipe");
    }
    const std::string folder = folder_of(mount, run.number);
    const pid_t pid = fork();
    if (pid < 0) {
        give_up("cannot fork");
    }
    if (pid == 0) {
        // A shell ignores these in what it starts in the background, as the
        // harness starts this: rowgen would keep them ignored.
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        // Ended with this program, so that the harness, ending it, can
        // unmount the file system.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = open("/dev/null", O_WRONLY);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(pipe_ends[0], 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execl(rowgen.c_str(), rowgen.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_ends[0]);
    // A few hundred bytes: the pipe holds them all.
    if (write(pipe_ends[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
        give_up("cannot type the session");
    }
    close(pipe_ends[1]);
    return pid;
}

void note_end(Run& run, int wait_status) {
    run.exited = WIFEXITED(wait_status);
    run.status = run.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
}

int run_trial(const std::string& rowgen, const std::string& mount, std::uint64_t seed,
              const std::string& manifest) {
    std::mt19937_64 random(seed);
    const auto draw = [&random](long low, long high) {
        return std::uniform_int_distribution<long>(low, high)(random);
    };
    const auto began = std::chrono::steady_clock::now();
    const auto cut_at = began + std::chrono::milliseconds(draw(0, kLatestCutMs));
    const bool cut_after_a_stop = draw(0, 1) == 0;
    const int disk = open(mount.c_str(), O_RDONLY | O_DIRECTORY);
    if (disk < 0) {
        give_up("cannot open " + mount);
    }
    const auto cut_power = [&disk, &mount] {
        std::uint32_t flags = kNoLogFlush;
        if (ioctl(disk, kShutdown, &flags) != 0) {
            give_up("cannot shut " + mount + " down");
        }
    };
    const std::string errors = manifest + ".stderr";
    std::vector<Run> runs;
    bool cut = false;
    // How long a run takes for each line, as the runs that went through
    // show: a stop drawn over that time comes while the copy is written as
    // often as while it is flushed, whatever the machine's speed.
    double us_per_line = 0.3;
    while (!cut) {
        Run run;
        run.number = static_cast<int>(runs.size()) + 1;
        run.kind = static_cast<Kind>(draw(0, kKinds - 1));
        run.lines = draw(1, kMostLines);
        const int stop_signal = draw(0, 1) == 0 ? SIGINT : SIGTERM;
        const long stop_after_us = draw(0, static_cast<long>(us_per_line * run.lines));
        prepare(mount, run);
        const auto started = std::chrono::steady_clock::now();
        const auto stop_at = started + std::chrono::microseconds(stop_after_us);
        const pid_t pid = start(rowgen, mount, errors + "-" + std::to_string(run.number), run);
        bool stop_sent = false;
        int wait_status = 0;
        for (;;) {
            const pid_t ended = waitpid(pid, &wait_status, WNOHANG);
            if (ended == pid) {
                run.ended_before_cut = true;
                note_end(run, wait_status);
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= cut_at) {
                cut_power();
                cut = true;
                break;
            }
            if (run.kind == kStopped && !stop_sent && now >= stop_at) {
                // Not yet waited for: still this child, ended or not.
                kill(pid, stop_signal);
                stop_sent = true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (cut && !run.ended_before_cut) {
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndAfterCutMs);
            while (waitpid(pid, &wait_status, WNOHANG) != pid) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    kill(pid, SIGKILL);
                    waitpid(pid, &wait_status, 0);
                    run.stuck = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            note_end(run, wait_status);
        }
        runs.push_back(run);
        if (run.ended_before_cut && run.exited && run.status == 0) {
            const double us =
                static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - started)
                                        .count());
            us_per_line = (us_per_line + us / static_cast<double>(run.lines)) / 2;
        }
        // The cut falls between two runs, just after one ended: when the
        // moment came meanwhile, and in half of the trials after the first
        // stopped run, before the next run's flushes can put its cut back on
        // the disk for it.
        if (!cut && ((run.kind == kStopped && cut_after_a_stop) ||
                     std::chrono::steady_clock::now() >= cut_at)) {
            cut_power();
            cut = true;
        }
    }
    close(disk);
    std::ofstream out(manifest);
    for (const Run& run : runs) {
        out << run.number << ' ' << run.kind << ' ' << run.lines << ' ' << run.ended_before_cut
            << ' ' << run.exited << ' ' << run.status << ' ' << run.stuck << '\n';
    }
    return out.good() ? 0 : 2;
}

// The bytes of the file at `path`; `there` false when it does not exist.
std::string read_file(const std::string& path, bool& there) {
    const int fd = open(path.c_str(), O_RDONLY);
    there = fd >= 0;
    if (!there) {
        if (errno != ENOENT) {
            give_up("cannot open " + path);
        }
        return "";
    }
    std::string bytes;
    char buffer[1 << 16];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            give_up("cannot read " + path);
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return bytes;
}

// What is wrong with the run's file after the cut, or "".
std::string fault_of(const std::string& mount, const Run& run) {
    if (run.stuck) {
        return "still running " + std::to_string(kEndAfterCutMs / 1000) +
               " s after the cut, and killed";
    }
    bool there = false;
    const std::string bytes = read_file(folder_of(mount, run.number) + "/Example.ini", there);
    const std::string earlier = earlier_bytes(run);
    const std::string whole = earlier + plain::copy(settings_of(run));
    const bool on_disk = earlier_on_disk(run);
    const std::string held = there ? std::to_string(bytes.size()) + " bytes" : "no file";
    if (run.exited && run.status == 0) {
        if (!there) {
            return "exited 0, but the file's name is not on the disk";
        }
        return bytes == whole ? ""
                              : "exited 0, but the file holds " + held + ", not the " +
                                    std::to_string(earlier.size()) +
                                    " earlier and the whole copy (" + std::to_string(whole.size()) +
                                    " in all); " + plain::first_difference(bytes, whole);
    }
    if (!there) {
        return on_disk ? "the file, on the disk before the run, is gone" : "";
    }
    if (on_disk && bytes.compare(0, earlier.size(), earlier) != 0) {
        return "the " + std::to_string(earlier.size()) +
               " bytes on the disk before the run are not intact: the file holds " + held;
    }
    // Taken back before the cut: nothing of the copy may stay.
    const std::string& most = run.ended_before_cut ? earlier : whole;
    if (bytes.size() > most.size() || most.compare(0, bytes.size(), bytes) != 0) {
        return "the file holds " + held + ", more than " +
               (run.ended_before_cut ? "the " + std::to_string(earlier.size()) +
                                           " earlier ones, although the run had ended"
                                     : std::string("the earlier ones and the start of the copy")) +
               "; " + plain::first_difference(bytes, most.substr(0, bytes.size()));
    }
    return "";
}

int check(const std::string& mount, const std::string& manifest) {
    std::ifstream in(manifest);
    if (!in) {
        give_up("cannot read " + manifest);
    }
    std::vector<Run> runs;
    Run run;
    int kind = 0;
    while (in >> run.number >> kind >> run.lines >> run.ended_before_cut >> run.exited >>
           run.status >> run.stuck) {
        run.kind = static_cast<Kind>(kind);
        runs.push_back(run);
    }
    int faults = 0;
    int done = 0;
    for (const Run& r : runs) {
        done += r.exited && r.status == 0;
        std::string fault;
        // What the file holds may be anything, bytes of zeros included.
        for (const char c : fault_of(mount, r)) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
                fault += escaped;
            } else {
                fault += c;
            }
        }
        if (!fault.empty()) {
            ++faults;
            std::cerr << "run " << r.number << " (" << kKindNames[r.kind] << ", " << r.lines
                      << " lines, " << (r.ended_before_cut ? "ended before" : "under way at")
                      << " the cut, " << (r.exited ? "exit status " : "signal ") << r.status
                      << "): " << fault << "\n";
        }
    }
    // For the harness to add up: runs, then those of each kind, those that
    // exited 0, those the cut found under way, and those a signal ended
    // before it.
    std::cout << runs.size();
    for (int k = 0; k < kKinds; ++k) {
        long n = 0;
        for (const Run& r : runs) {
            n += r.kind == k;
        }
        std::cout << ' ' << n;
    }
    long stopped = 0;
    for (const Run& r : runs) {
        stopped += r.ended_before_cut && !r.exited;
    }
    std::cout << ' ' << done << ' ' << (runs.empty() ? 0 : !runs.back().ended_before_cut) << ' '
              << stopped << '\n';
    return faults == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "run") {
        return run_trial(args[1], args[2], std::strtoull(args[3].c_str(), nullptr, 10), args[4]);
    }
    if (args.size() == 3 && args[0] == "check") {
        return check(args[1], args[2]);
    }
    std::cerr << "usage: power_cut run ROWGEN MOUNT SEED MANIFEST\n"
                 "       power_cut check MOUNT MANIFEST\n";
    return 2;
}
