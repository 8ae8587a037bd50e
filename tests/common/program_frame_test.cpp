// The frame of every main, in-process: the conventional options, a Stop's message and status in
// either place a program writes its messages, other exceptions, and a standard output that
// cannot be written.
#include "common/program_frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "common/program_info.h"
#include "common/stop.h"

namespace secstruct {
namespace {

// A stream buffer that refuses every byte, as a full disk does.
class FullDisk : public std::streambuf {
  protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
};

// Standard output and standard error captured for one test (or standard output refused).
class ProgramFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        out_before_ = std::cout.rdbuf(out_.rdbuf());
        err_before_ = std::cerr.rdbuf(err_.rdbuf());
    }
    void TearDown() override {
        std::cout.rdbuf(out_before_);
        std::cerr.rdbuf(err_before_);
        std::cout.clear();
    }
    void refuse_output() { std::cout.rdbuf(&full_); }

    // run_main over the words of a command line, the program's name first.
    int run(const Program& program, std::vector<std::string> words,
            const std::function<int(const Arguments&)>& body) {
        std::vector<const char*> argv;
        for (const std::string& word : words) {
            argv.push_back(word.c_str());
        }
        return run_main(static_cast<int>(argv.size()), argv.data(), program,
                        [&body](const Arguments& args, const Environment&) { return body(args); });
    }

    std::ostringstream out_;
    std::ostringstream err_;
    FullDisk full_;
    std::streambuf* out_before_ = nullptr;
    std::streambuf* err_before_ = nullptr;
};

const Program kOnError{"prog", "Usage: prog\n"};
const Program kOnOutput{"prog", "Usage: prog\n", Messages::standard_output};

TEST_F(ProgramFrame, TheSoleHelpOrVersionIsAnsweredAndAnyOtherCommandLineRunsTheBody) {
    bool ran = false;
    const auto body = [&ran](const Arguments&) {
        ran = true;
        return 0;
    };
    EXPECT_EQ(run(kOnError, {"prog", "--help"}, body), 0);
    EXPECT_EQ(out_.str(), "Usage: prog\n");
    EXPECT_EQ(run(kOnError, {"prog", "--version"}, body), 0);
    EXPECT_EQ(out_.str(), "Usage: prog\n" + version_line("prog") + "\n");
    EXPECT_FALSE(ran);

    Arguments seen;
    EXPECT_EQ(run(kOnError, {"prog", "--help", "x"},
                  [&seen](const Arguments& args) {
                      seen = args;
                      return 4;
                  }),
              4);
    EXPECT_EQ(seen, (Arguments{"--help", "x"}));
    EXPECT_EQ(run(kOnError, {"prog"},
                  [&seen](const Arguments& args) {
                      seen = args;
                      return 0;
                  }),
              0);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(err_.str(), "");
}

TEST_F(ProgramFrame, AStopWritesItsMessageWhereTheProgramWritesMessagesWithItsStatus) {
    const auto stops = [](const Arguments&) -> int { stop_run(" read error: x\n second\n", 3); };
    EXPECT_EQ(run(kOnError, {"prog", "a"}, stops), 3);
    EXPECT_EQ(out_.str(), "");
    // The leading blank of a free-format line gives way to the program's name.
    EXPECT_EQ(err_.str(), "prog: read error: x\n second\n");

    err_.str("");
    EXPECT_EQ(run(kOnOutput, {"prog", "a"}, stops), 3);
    EXPECT_EQ(out_.str(), " read error: x\n second\n");
    EXPECT_EQ(err_.str(), "");
}

TEST_F(ProgramFrame, AnyOtherExceptionIsAMessageNamingTheProgramWithStatusOne) {
    const auto throws = [](const Arguments&) -> int { throw std::runtime_error("no memory"); };
    EXPECT_EQ(run(kOnError, {"prog"}, throws), 1);
    EXPECT_EQ(err_.str(), "prog: no memory\n");
    EXPECT_EQ(run(kOnOutput, {"prog"}, throws), 1);
    EXPECT_EQ(out_.str(), " prog: no memory\n");
}

TEST_F(ProgramFrame, AnOutputThatCannotBeWrittenIsAFailureWithANote) {
    const std::string note = "prog: write error: standard output could not be written\n";
    refuse_output();
    const auto writes = [](int status) {
        return [status](const Arguments&) {
            std::cout << "report\n";
            return status;
        };
    };
    EXPECT_EQ(run(kOnError, {"prog"}, writes(0)), 1);
    EXPECT_EQ(err_.str(), note);
    // A status that already says the run failed stays.
    std::cout.clear();
    err_.str("");
    EXPECT_EQ(run(kOnError, {"prog"}, writes(2)), 2);
    EXPECT_EQ(err_.str(), note);
    // A message on a standard output that cannot take it.
    std::cout.clear();
    err_.str("");
    EXPECT_EQ(run(kOnOutput, {"prog"}, [](const Arguments&) -> int { stop_run("gone\n"); }), 1);
    EXPECT_EQ(err_.str(), note);
    // The conventional options too.
    std::cout.clear();
    err_.str("");
    EXPECT_EQ(run(kOnError, {"prog", "--version"}, writes(0)), 1);
    EXPECT_EQ(err_.str(), note);
}

TEST_F(ProgramFrame, RunGuardedNamesTheProgramItIsGiven) {
    EXPECT_EQ(run_guarded({"tool cmd", ""},
                          [](const Environment&) -> int { stop_run("bad option\n", 2); }),
              2);
    EXPECT_EQ(err_.str(), "tool cmd: bad option\n");
}

}  // namespace
}  // namespace secstruct
