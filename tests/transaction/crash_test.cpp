// A power cut at every call: each scenario of the transaction runs once on
// the simulated system, and before each call that it makes to the
// environment, every state that a power cut at that moment could leave is
// built (each file with what it held at its last sync or at any moment
// since, cut to any part of what was appended since; each folder with only
// the names it had when it was last synced or with all of them) and
// checked against what rowgen promises:
//
// - no byte that another program had on the disk is ever lost;
// - of this run's copy, the name leads at most to its start, in order: a
//   run cut short leaves no more than the beginning of one copy after what
//   was there;
// - once the run has decided to exit 0, the name leads to the whole copy
//   on the disk; once it has taken its bytes back, to none of them.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "definition/definition_file.h"
#include "set_word.h"
#include "simulated_system.h"
#include "transaction/file_transaction.h"
#include "written_copy.h"

namespace {

constexpr char kFile[] = "Example.ini";

// Two pieces, so that a cut can fall between the writes of one copy.
GeneratorSettings row() {
    GeneratorSettings s;
    s.x_coord = 100;
    s.add_x = 7;
    s.line_count = 3500;
    set_word(s.image_name, "IMAGE0");
    set_word(s.layer, "AfterTiles");
    set_word(s.mode, "ShowAlways");
    set_word(s.object_name, "ships.bm2");
    return s;
}

// A run at a time, each found with find(), as thousands of states each
// hold a copy of a quarter of a megabyte.
std::string written_by(const SimulatedSystem::Survivor& file, char writer) {
    const char other =
        writer == SimulatedSystem::kMine ? SimulatedSystem::kTheirs : SimulatedSystem::kMine;
    std::string bytes;
    for (std::size_t at = file.writers.find(writer); at != std::string::npos;) {
        const std::size_t end = file.writers.find(other, at);
        bytes.append(file.bytes, at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? end : file.writers.find(writer, end);
    }
    return bytes;
}

// What happens to the world before and while the run goes: laid out in
// `arrange`, and played at the calls through `at_call`.
struct Scenario {
    const char* name;
    void (*arrange)(SimulatedSystem& sim, std::unique_ptr<SimulatedSystem::Other>& other);
    // Another program's moves at the start of a call, before the cut.
    void (*at_call)(SimulatedSystem& sim, std::unique_ptr<SimulatedSystem::Other>& other,
                    const std::string& call);
};

void nothing(SimulatedSystem&, std::unique_ptr<SimulatedSystem::Other>&) {}
void no_moves(SimulatedSystem&, std::unique_ptr<SimulatedSystem::Other>&, const std::string&) {}

// Checks every state a power cut now could leave; counts them.
class Promises {
  public:
    Promises(const SimulatedSystem& sim, std::string copy) : sim_(sim), copy_(std::move(copy)) {}

    void check_every_cut(const std::string& when) {
        const std::size_t states = sim_.crash_states();
        for (std::size_t state = 0; state < states; ++state) {
            for (const bool names : {false, true}) {
                const auto left = sim_.crash(state, names);
                check_theirs(left, theirs_on_disk_, when + cut_name(state, names));
                check_mine(left, when + cut_name(state, names));
            }
        }
        // Nothing lost at all: every byte another program wrote must still
        // be there.
        check_theirs(sim_.crash(true, true), theirs_written_, when + ", with no power cut");
        // Another program's bytes on the disk, and written at all, so far:
        // no later state may hold less of them.
        note_theirs(sim_.crash(false, false), theirs_on_disk_);
        note_theirs(sim_.crash(true, true), theirs_written_);
        ++cuts_;
        states_ += 2 * static_cast<long>(states);
    }

    // After the run: its copy whole, or none of it, on the disk, whichever
    // state a cut now leaves.
    void check_the_end(const AppendResult& result) {
        for (std::size_t state = 0; state < sim_.crash_states(); ++state) {
            for (const bool names : {false, true}) {
                SCOPED_TRACE("a cut after the run" + cut_name(state, names));
                const auto left = sim_.crash(state, names);
                if (result.status == AppendStatus::ok) {
                    ASSERT_EQ(left.count(kFile), 1u)
                        << "the name of a complete copy is not on the disk";
                    EXPECT_TRUE(written_by(left.at(kFile), SimulatedSystem::kMine) == copy_)
                        << "the complete copy is not on the disk";
                } else if (result.taken_back == TakeBack::done && left.count(kFile) != 0) {
                    EXPECT_EQ(written_by(left.at(kFile), SimulatedSystem::kMine), "")
                        << "bytes taken back are on the disk";
                }
            }
        }
    }

    int cuts() const {
        return cuts_;
    }
    long states() const {
        return states_;
    }

  private:
    static std::string cut_name(std::size_t state, bool names) {
        return ", files in state " + std::to_string(state) +
               (names ? ", unsynced names kept" : ", unsynced names lost");
    }

    using Left = std::map<std::string, SimulatedSystem::Survivor>;
    using Theirs = std::map<std::uint64_t, std::string>;

    static void note_theirs(const Left& left, Theirs& theirs) {
        for (const auto& [name, file] : left) {
            const std::string now = written_by(file, SimulatedSystem::kTheirs);
            if (now.size() > theirs[file.id].size()) {
                theirs[file.id] = now;
            }
        }
    }

    static void check_theirs(const Left& left, const Theirs& theirs, const std::string& when) {
        for (const auto& [id, bytes] : theirs) {
            bool kept = bytes.empty();
            for (const auto& [name, file] : left) {
                const std::string now = written_by(file, SimulatedSystem::kTheirs);
                kept |= file.id == id && now.compare(0, bytes.size(), bytes) == 0;
            }
            EXPECT_TRUE(kept) << "another program's bytes are lost, " << when;
        }
    }

    void check_mine(const Left& left, const std::string& when) const {
        const auto at = left.find(kFile);
        if (at != left.end()) {
            const std::string mine = written_by(at->second, SimulatedSystem::kMine);
            EXPECT_TRUE(copy_.compare(0, mine.size(), mine) == 0)
                << "more than the start of one copy, " << when;
        }
    }

    const SimulatedSystem& sim_;
    const std::string copy_;
    Theirs theirs_on_disk_;
    Theirs theirs_written_;
    int cuts_ = 0;
    long states_ = 0;
};

const Scenario kScenarios[] = {
    {"the file is missing", nothing, no_moves},
    {"the file is empty", [](SimulatedSystem& s, auto&) { s.put_file(kFile, ""); }, no_moves},
    {"the file holds bytes", [](SimulatedSystem& s, auto&) { s.put_file(kFile, "earlier\r\n"); },
     no_moves},
    {"another program created it and wrote to it under its lock just before",
     [](SimulatedSystem& s, auto&) { s.append_other(kFile, "theirs\r\n"); }, no_moves},
    {"found empty, as a stopped run left it, then another program appended before the lock",
     [](SimulatedSystem& s, auto&) { s.put_file(kFile, "", false); },
     [](SimulatedSystem& s, auto&, const std::string& call) {
         if (call == "try_lock" && s.bytes(kFile).empty()) {
             s.append_other(kFile, "theirs\r\n");
         }
     }},
    {"another program appends after the lock",
     [](SimulatedSystem& s, auto&) { s.put_file(kFile, "earlier\r\n"); },
     [](SimulatedSystem& s, auto&, const std::string& call) {
         if (call == "space") {
             s.append_other(kFile, "theirs\r\n");
         }
     }},
    {"another program appends between this run's writes",
     [](SimulatedSystem& s, auto&) { s.put_file(kFile, "earlier\r\n"); },
     [](SimulatedSystem& s, auto&, const std::string& call) {
         if (call == "append" && s.bytes(kFile).size() > 100 &&
             s.bytes(kFile).find("theirs") == std::string::npos) {
             s.append_other(kFile, "theirs\r\n");
             s.request_stop();
         }
     }},
    {"the name is replaced while this run waits for the lock",
     [](SimulatedSystem& s, auto& other) {
         s.put_file(kFile, "earlier\r\n");
         other = s.open_other(kFile);
         other->lock();
     },
     [](SimulatedSystem& s, auto& other, const std::string& call) {
         if (other != nullptr && s.now() >= 500) {
             // mv Example.ini old.ini; printf new > Example.ini
             other.reset();
             s.rename(kFile, "old.ini");
             s.append_other(kFile, "new\r\n");
         }
         (void)call;
     }},
    {"a stop while waiting for the lock",
     [](SimulatedSystem& s, auto& other) {
         s.put_file(kFile, "earlier\r\n");
         other = s.open_other(kFile);
         other->lock();
     },
     [](SimulatedSystem& s, auto&, const std::string&) {
         if (s.now() >= 300) {
             s.request_stop();
         }
     }},
    {"a stop once the lock is held",
     [](SimulatedSystem& s, auto&) { s.put_file(kFile, "earlier\r\n"); },
     [](SimulatedSystem& s, auto&, const std::string& call) {
         if (call == "space") {
             s.request_stop();
         }
     }},
    {"a stop while writing", [](SimulatedSystem& s, auto&) { s.put_file(kFile, "earlier\r\n"); },
     [](SimulatedSystem& s, auto&, const std::string& call) {
         if (call == "append" && !s.bytes(kFile).empty() && s.bytes(kFile).size() > 9) {
             s.request_stop();
         }
     }},
    {"a stop while writing a file this run created", nothing,
     [](SimulatedSystem& s, auto&, const std::string& call) {
         if (call == "append" && !s.bytes(kFile).empty()) {
             s.request_stop();
         }
     }},
    {"the disk is full half-way",
     [](SimulatedSystem& s, auto&) { s.put_file(kFile, "earlier\r\n"); },
     [](SimulatedSystem& s, auto&, const std::string& call) {
         if (call == "append" && s.room > 100'000) {
             s.room = 100'000;
         }
     }},
    {"the sync of the file fails",
     [](SimulatedSystem& s, auto&) {
         s.put_file(kFile, "earlier\r\n");
         s.failing_syncs = 1;
     },
     no_moves},
    {"the sync of the folder fails", [](SimulatedSystem& s, auto&) { s.failing_folder_syncs = 1; },
     no_moves},
    // The copy is on the disk when the run fails, under a name that is:
    // only a sync of the cut takes it away there.
    {"the sync of the folder fails, and the file held bytes before this run",
     [](SimulatedSystem& s, auto&) {
         s.put_file(kFile, "earlier\r\n");
         s.failing_folder_syncs = 1;
     },
     no_moves},
};

TEST(PowerCut, AtEveryCallLeavesWhatRowgenPromises) {
    const GeneratorSettings settings = row();
    const std::string copy = copy_of(settings);
    int cuts = 0;
    long states = 0;
    for (const bool can_open_unshared : {false, true}) {
        for (const Scenario& scenario : kScenarios) {
            SCOPED_TRACE(std::string(scenario.name) +
                         (can_open_unshared ? ", on a system that can open unshared" : ""));
            SimulatedSystem sim;
            sim.can_open_unshared = can_open_unshared;
            std::unique_ptr<SimulatedSystem::Other> other;
            scenario.arrange(sim, other);
            Promises promises(sim, copy);
            int call_number = 0;
            sim.before_call = [&](const char* call) {
                scenario.at_call(sim, other, call);
                promises.check_every_cut("a cut at call " + std::to_string(++call_number) + " (" +
                                         call + ")");
            };
            const AppendResult result =
                append_definition(sim.environment(), kFile, settings, false, 0);
            sim.before_call = nullptr;
            promises.check_every_cut("a cut after the run");
            promises.check_the_end(result);
            cuts += promises.cuts();
            states += promises.states();
        }
    }
    // Information for whoever reads the log, not a promise of the test.
    std::cout << "power cuts explored: " << cuts << " moments, " << states << " states\n";
}

}  // namespace
