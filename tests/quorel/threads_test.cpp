// The thread count of a run (QUOREL_THREADS), the barrier and team the passes use, the choice of
// the count per stretch of a pass, and whole runs of both programs with several threads, which
// must give the bytes of one thread.
#include "quorel/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/stop.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/trainer_runs.h"

namespace quorel {
namespace {

using test_support::file_text;
using test_support::TempDir;
using test_support::write_file;

TEST(ThreadCount, ReadsAPositiveWholeNumberAndLowersItToTheUsableCores) {
    const struct {
        const char* value;
        int32_t usable;
        int32_t expected;
        bool noted;
    } cases[] = {
        {nullptr, 4, 1, false},
        {"", 4, 1, false},
        {"1", 4, 1, false},
        {"3", 4, 3, false},
        {"4", 4, 4, false},
        {"007", 8, 7, false},
        {"5", 4, 4, true},
        {"2", 1, 1, true},
        {"99999999999999999999999", 2, 2, true},
    };
    for (const auto& c : cases) {
        std::string note = "left over";
        EXPECT_EQ(thread_count(c.value, c.usable, note), c.expected) << c.value;
        EXPECT_EQ(!note.empty(), c.noted) << c.value << ": " << note;
    }
    std::string note;
    thread_count("5", 4, note);
    EXPECT_EQ(note, "QUOREL_THREADS=5 is more than the 4 cores this process may use; running 4 "
                    "threads");
}

TEST(ThreadCount, AnythingButAPositiveWholeNumberStopsWithAMessageNamingTheSetting) {
    for (const char* value : {"0", "00", "-2", "+2", "2.0", "two", " 2", "2 ", "1e3", "0x4"}) {
        std::string note;
        try {
            thread_count(value, 8, note);
            ADD_FAILURE() << "\"" << value << "\" was taken";
        } catch (const secstruct::Stop& stop) {
            EXPECT_EQ(stop.message, std::string(" QUOREL_THREADS must be a positive whole number "
                                                "(the threads of a run), not \"") +
                                        value + "\"\n");
            EXPECT_EQ(stop.status, 1);
        }
    }
}

TEST(ThreadCount, TheProcessMayUseAtLeastOneCore) {
    EXPECT_GE(usable_cores(), 1);
}

// Runs `rounds` rounds of a team of `count`: every member writes its own slot, arrives at the
// barrier, reads every slot, arrives again. In round k member k % count first sleeps for `late`.
// Returns how many slots a member saw without that round's value (after the barrier every member
// must see the slots of all the others from that round, before any of them writes the next
// round's); `ran` counts the members that ran.
int stale_slots_seen(int count, int rounds, std::chrono::milliseconds late, int& ran) {
    std::vector<int> slots(static_cast<std::size_t>(count), -1);
    std::atomic<int> stale{0};
    std::atomic<int> members_ran{0};
    run_team(count, [&](int member, int members, Barrier& barrier) {
        members_ran += 1;
        for (int round = 0; round < rounds; ++round) {
            if (late.count() > 0 && round % members == member) {
                std::this_thread::sleep_for(late);
            }
            slots[static_cast<std::size_t>(member)] = round;
            barrier.arrive_and_wait(member);
            for (int other = 0; other < members; ++other) {
                if (slots[static_cast<std::size_t>(other)] != round) {
                    ++stale;
                }
            }
            barrier.arrive_and_wait(member);
        }
    });
    ran = members_ran.load();
    return stale.load();
}

TEST(Team, TheBarrierMakesEachRoundsWritesVisibleToAllMembers) {
    for (const int count : {1, 2, 3, 5}) {
        int ran = 0;
        EXPECT_EQ(stale_slots_seen(count, 2000, std::chrono::milliseconds(0), ran), 0)
            << count << " members";
        EXPECT_EQ(ran, count);
    }
}

// A member that arrives milliseconds late keeps the others waiting past their spins, so they
// sleep on the futex; each round a different member is late, and every sleeper must wake with
// the late member's write in view.
TEST(Team, MembersThatSleepAtTheBarrierWakeWhenTheLastArrives) {
    for (const int count : {2, 3}) {
        int ran = 0;
        EXPECT_EQ(stale_slots_seen(count, 12, std::chrono::milliseconds(3), ran), 0)
            << count << " members";
    }
}

// The stretches a pass runs, as (threads, residues), when each stretch on several threads takes
// `many` seconds and each on one thread `one`.
std::vector<std::pair<int, int32_t>> stretches(ThreadChoice choice, int count, double many,
                                               double one) {
    std::vector<std::pair<int, int32_t>> run;
    for (int k = 0; k < count; ++k) {
        run.emplace_back(choice.threads(), choice.length());
        choice.done(choice.threads() == 1 ? one : many);
    }
    return run;
}

TEST(ThreadChoice, TimesTrialsAndRunsTheFasterCountBackingOffWhileOneThreadWins) {
    constexpr int32_t kAll = std::numeric_limits<int32_t>::max();
    constexpr int32_t kRun = ThreadChoice::kRunTrials * 250;
    // Threads faster: a trial of each, then a run stretch on the threads, and trials again.
    EXPECT_EQ(stretches(ThreadChoice(3, 250, 100000), 6, 1.0, 2.0),
              (std::vector<std::pair<int, int32_t>>{
                  {3, 250}, {1, 250}, {3, kRun}, {3, 250}, {1, 250}, {3, kRun}}));
    // One thread faster (a busy machine): its run stretch doubles after each trial it wins, up
    // to kMaxBackoff run lengths.
    std::vector<std::pair<int, int32_t>> busy;
    for (const int32_t backoff : {1, 2, 4, 8, 16, 16}) {
        busy.insert(busy.end(), {{3, 250}, {1, 250}, {1, kRun * backoff}});
    }
    EXPECT_EQ(stretches(ThreadChoice(3, 250, 100000), 18, 2.0, 1.0), busy);
    // A win of the threads starts the back-off anew.
    ThreadChoice choice(2, 250, 100000);
    for (const double seconds : {2.0, 1.0, 1.0, 2.0, 1.0, 1.0}) {  // one thread wins twice
        choice.done(seconds);
    }
    for (const double seconds : {1.0, 2.0, 1.0, 2.0, 1.0}) {  // the threads win, then one thread
        choice.done(seconds);
    }
    EXPECT_EQ(choice.threads(), 1);
    EXPECT_EQ(choice.length(), kRun);
    // No trials: one thread asked for, a trial length of 0, or a pass shorter than two trials
    // runs as one stretch of the whole pass.
    for (const auto& [threads, trial, residues, expected] :
         std::vector<std::tuple<int, int32_t, int32_t, int>>{
             {1, 250, 100000, 1}, {4, 0, 100000, 4}, {4, 250, 499, 1}}) {
        const ThreadChoice choice(threads, trial, residues);
        EXPECT_EQ(std::make_pair(choice.threads(), choice.length()), std::make_pair(expected, kAll))
            << threads << " threads, trial " << trial << ", " << residues << " residues";
    }
}

#if defined(QUOREL_BINARY) && defined(QUOREL_PREDICT_BINARY)

const std::string kData = QUOREL_TEST_DATA;
const std::vector<std::string> kRunFiles{"fort.77", "fort.78",       "fort.79",     "fort.87",
                                         "fort.88", "quorel.valdav", "quorel.model"};

test_support::ProgramResult run(const std::string& program, const std::string& dir,
                                const std::vector<std::string>& args,
                                std::optional<std::string> threads) {
    test_support::ProgramRun run = test_support::trainer_program_run(program, dir, args, kData);
    run.env["QUOREL_THREADS"] = std::move(threads);
    return test_support::run_program(run);
}

// A run folder with the test set's configuration (3 epochs per phase) and protein list.
std::string prepared(const TempDir& dir) {
    write_file(dir / "quorel.in", file_text(kData + "/quorel.in"));
    write_file(dir / "proteins.list", file_text(kData + "/proteins.list"));
    return dir.str();
}

// The note a count above the usable cores gives on standard error.
std::string lowered_note(const std::string& program, const std::string& value) {
    std::string note;
    thread_count(value.c_str(), usable_cores(), note);
    return note.empty() ? "" : program + ": " + note + "\n";
}

TEST(ThreadedRuns, TrainingWithTwoOrThreeThreadsWritesTheBytesOfOneThread) {
    TempDir one;
    const auto single = run(QUOREL_BINARY, prepared(one), {}, std::nullopt);
    ASSERT_EQ(single.status, 0) << single.out;
    for (const std::string threads : {"2", "3", "1000"}) {
        TempDir many;
        const auto outcome = run(QUOREL_BINARY, prepared(many), {}, threads);
        ASSERT_EQ(outcome.status, 0) << outcome.out;
        EXPECT_EQ(outcome.out, single.out) << threads << " threads";
        EXPECT_EQ(outcome.err, lowered_note("quorel", threads)) << threads << " threads";
        for (const std::string& name : kRunFiles) {
            const std::string bytes = file_text(many / name);
            EXPECT_FALSE(bytes.empty()) << name;
            EXPECT_TRUE(bytes == file_text(one / name)) << name << ", " << threads << " threads";
        }
    }
}

TEST(ThreadedRuns, PredictingWithTwoThreadsWritesTheBytesOfOneThread) {
    TempDir model;
    ASSERT_EQ(run(QUOREL_BINARY, prepared(model), {}, std::nullopt).status, 0);
    std::map<std::string, std::string> predictions[2];
    std::string reports[2];
    for (const int k : {0, 1}) {
        TempDir work;
        write_file(work / "all.list", file_text(kData + "/proteins.list"));
        const auto outcome = run(QUOREL_PREDICT_BINARY, work.str(),
                                 {"--weights", model.str(), "all.list"}, k == 0 ? "1" : "2");
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        reports[k] = outcome.out;
        for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
            predictions[k][entry.path().filename().string()] = file_text(entry.path());
        }
    }
    EXPECT_EQ(reports[1], reports[0]);
    EXPECT_GT(predictions[0].size(), 2u);
    EXPECT_TRUE(predictions[1] == predictions[0]);
}

TEST(ThreadedRuns, ABadCountStopsBothProgramsBeforeAnythingIsWritten) {
    TempDir dir;
    const auto trainer = run(QUOREL_BINARY, prepared(dir), {}, "0");
    EXPECT_EQ(trainer.status, 1);
    EXPECT_EQ(trainer.out,
              " QUOREL_THREADS must be a positive whole number (the threads of a run), not \"0\"\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "quorel.valdav"));
    const auto predictor = run(QUOREL_PREDICT_BINARY, dir.str(), {"proteins.list"}, "many");
    EXPECT_EQ(predictor.status, 1);
    EXPECT_EQ(predictor.err, "quorel-predict: QUOREL_THREADS must be a positive whole number (the "
                             "threads of a run), not \"many\"\n");
}

#endif  // QUOREL_BINARY && QUOREL_PREDICT_BINARY

}  // namespace
}  // namespace quorel
