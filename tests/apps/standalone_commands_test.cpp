// The standalone programs under the front door: `secstruct train`, `upstream`, `hbm` and `pairs`
// run documented command lines on the shipped examples and models exactly as quorel,
// quorel-upstream, sheetpair-hbm and sheetpair do: the same exit status, the same standard output
// and error (the program's name aside) and the same files, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/program_info.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"

namespace {

using test_support::ProgramResult;
using test_support::ProgramRun;
using test_support::TempDir;

const std::string kExamples = SOURCE_EXAMPLES;
const std::string kModels = SOURCE_MODELS;
const std::string kData = kExamples + "/quorel/";

struct Standalone {
    std::string command;  // secstruct COMMAND
    std::string name;     // the standalone program
    std::string path;
};

const std::vector<Standalone>& standalones() {
    static const std::vector<Standalone> all = {
        {"train", "quorel", QUOREL_BINARY},
        {"upstream", "quorel-upstream", UPSTREAM_BINARY},
        {"hbm", "sheetpair-hbm", HBM_BINARY},
        {"pairs", "sheetpair", SHEETPAIR_BINARY},
    };
    return all;
}

const Standalone& standalone(const std::string& command) {
    for (const Standalone& s : standalones()) {
        if (s.command == command) {
            return s;
        }
    }
    throw std::runtime_error("no command " + command);
}

// `text` with the standalone program's name, where it names the program (before a blank or a
// colon), turned into "secstruct COMMAND".
std::string under_front_door(std::string text, const Standalone& s) {
    const std::string front = "secstruct " + s.command;
    for (std::size_t at = 0; (at = text.find(s.name, at)) != std::string::npos;) {
        const std::size_t end = at + s.name.size();
        const bool named =
            (at == 0 || text[at - 1] == ' ' || text[at - 1] == '\'' || text[at - 1] == '\n') &&
            end < text.size() && (text[end] == ' ' || text[end] == ':');
        if (named) {
            text.replace(at, s.name.size(), front);
            at += front.size();
        } else {
            at = end;
        }
    }
    return text;
}

// A run folder: the trainer's configuration (one epoch on the first 12 proteins of the examples'
// list) and the list.
void trainer_folder(const std::string& dir) {
    test_support::write_file(dir + "/quorel.in",
                             "1\n12\n0\n0.002\n0.5\n1.0\n1.0\n2\n0.15\n'proteins.list' quorel\n");
    std::filesystem::copy_file(kData + "proteins.list", dir + "/proteins.list");
}

// Six proteins of the examples that have every file.
void short_list(const std::string& dir) {
    test_support::write_file(dir + "/six.list", "1a0qH\n1a0qL\n1a7gE\n1ae5aA\n1azzbB\nltA\n");
}

// The six and a protein without files, which every program warns of (naming itself) and skips.
void list_with_stranger(const std::string& dir) {
    test_support::write_file(dir + "/seven.list",
                             "1a0qH\n1a0qL\n1a7gE\n1ae5aA\n1azzbB\nltA\nstranger\n");
}

// The trainer's run folder with that protein at the end of its list.
void trainer_folder_with_stranger(const std::string& dir) {
    trainer_folder(dir);
    test_support::write_file(dir + "/proteins.list",
                             test_support::file_text(dir + "/proteins.list") + "stranger\n");
}

struct Case {
    std::string command;
    std::vector<std::string> args;
    int status;  // of both runs: a case that fails shows that the failure is the same
    void (*prepare)(const std::string& dir) = nullptr;
};

ProgramResult run_in(const std::string& dir, const std::string& program,
                     std::vector<std::string> args) {
    ProgramRun run;
    run.program = program;
    run.args = std::move(args);
    run.cwd = dir;
    run.env["QUOREL_DATA_ROOT"] = kData;
    run.env["QUOREL_CLOCK"] = "12:34:56";
    run.env["QUOREL_THREADS"] = std::nullopt;
    run.env["QUOREL_HOLD_OUT_TEST"] = std::nullopt;
    run.env["QUOREL_IGNORE_MANIFEST"] = std::nullopt;
    for (const char* name : {"FORT77", "FORT78", "FORT79", "FORT87", "FORT88"}) {
        run.env[name] = std::nullopt;
    }
    return test_support::run_program(run);
}

// Every file of a folder by its path inside it.
std::map<std::string, std::string> files_of(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& [path, text] : test_support::snapshot(dir)) {
        files[std::filesystem::relative(path, dir).string()] = text;
    }
    return files;
}

TEST(StandaloneCommands, RunAsTheProgramsDo) {
    const std::string matrix = kExamples + "/sheetpair/1a0qH.hbm";
    const Case cases[] = {
        {"train", {}, 0, trainer_folder},
        {"train", {"3.5"}, 0, trainer_folder},
        {"train", {"abc"}, 1, trainer_folder},
        {"train", {}, 1},  // no run folder
        {"train", {}, 0, trainer_folder_with_stranger},
        {"upstream",
         {"predict", "-m", kModels + "/upstream.model", "-o", ".", "six.list"},
         0,
         short_list},
        {"upstream",
         {"train", "--epochs", "1", "--hidden", "8", "-m", "up.model", "six.list"},
         0,
         short_list},
        {"upstream",
         {"train", "--epochs", "1", "--hidden", "8", "-m", "up.model", "seven.list"},
         0,
         list_with_stranger},
        {"upstream", {"train", "-m", "up.model"}, 1},
        {"upstream", {"-h"}, 0},
        {"upstream", {}, 1},
        {"hbm",
         {"predict", "-m", kModels + "/hbm.model", "-o", "matrices", "six.list"},
         0,
         short_list},
        {"hbm", {"train", "--epochs", "1", "-m", "hbm.model", "six.list"}, 0, short_list},
        {"hbm", {"train", "--epochs", "1", "-m", "hbm.model", "seven.list"}, 0, list_with_stranger},
        {"hbm", {"predict", "-m", "missing.model", "six.list"}, 1, short_list},
        {"pairs", {matrix}, 0},
        {"pairs", {"--format", "json", matrix}, 0},
        {"pairs", {"--format=tsv", matrix}, 0},
        {"pairs", {"--format", "xml", matrix}, 1},
        {"pairs", {"missing.hbm"}, 1},
        {"pairs", {}, 1},
        {"pairs", {"-h"}, 1},
    };
    for (const Case& c : cases) {
        const Standalone& s = standalone(c.command);
        std::string shown = s.name;
        for (const std::string& arg : c.args) {
            shown += " " + arg;
        }
        SCOPED_TRACE(shown);
        TempDir alone;
        TempDir front;
        if (c.prepare != nullptr) {
            c.prepare(alone.str());
            c.prepare(front.str());
        }
        const ProgramResult expected = run_in(alone.str(), s.path, c.args);
        std::vector<std::string> args{c.command};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult got = run_in(front.str(), SECSTRUCT_BINARY, args);
        EXPECT_EQ(expected.status, c.status) << expected.out << expected.err;
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.out, under_front_door(expected.out, s));
        EXPECT_EQ(got.err, under_front_door(expected.err, s));
        EXPECT_EQ(files_of(front.str()), files_of(alone.str()));
    }
}

// Where a message names the program, it names the command.
TEST(StandaloneCommands, MessagesNameTheCommand) {
    TempDir dir;
    trainer_folder(dir.str());
    const ProgramResult refused = run_in(dir.str(), SECSTRUCT_BINARY, {"train", "abc"});
    EXPECT_EQ(refused.out,
              "read error: command-line argument \"abc\" is not a number (usage: "
              "secstruct train [seed offset])\n");
    const ProgramResult wrong = run_in(dir.str(), SECSTRUCT_BINARY, {"upstream", "fit"});
    EXPECT_EQ(wrong.err,
              "secstruct upstream: unknown command \"fit\": train or predict\n"
              "Try 'secstruct upstream --help'.\n");
    const ProgramResult pairs = run_in(dir.str(), SECSTRUCT_BINARY, {"pairs", "a", "b"});
    EXPECT_EQ(pairs.err.rfind("secstruct pairs: expected one argument", 0), 0u) << pairs.err;
}

TEST(StandaloneCommands, HelpAndVersionAreThePrograms) {
    for (const Standalone& s : standalones()) {
        SCOPED_TRACE(s.command);
        TempDir dir;
        const ProgramResult usage = run_in(dir.str(), s.path, {"--help"});
        const ProgramResult help = run_in(dir.str(), SECSTRUCT_BINARY, {s.command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage: secstruct " + s.command + " ", 0), 0u) << help.out;
        EXPECT_EQ(help.out, under_front_door(usage.out, s));
        EXPECT_EQ(help.err, "");
        const ProgramResult version = run_in(dir.str(), SECSTRUCT_BINARY, {s.command, "--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, secstruct::version_line("secstruct " + s.command) + "\n");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

}  // namespace
