// The one reader of the process's environment: every variable into its own field, unset apart
// from set-but-empty, and the frame handing the record to a program's body.
#include "common/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/program_frame.h"

namespace secstruct {
namespace {

// Ties a variable's name to the member of Environment that must hold it, so that one loop can
// check every row.
struct Field {
    const char* name;
    std::optional<std::string> Environment::*field;
};

const Field kFields[] = {
    {"QUOREL_DATA_ROOT", &Environment::quorel_data_root},
    {"QUOREL_MODELS", &Environment::quorel_models},
    {"QUOREL_THREADS", &Environment::quorel_threads},
    {"QUOREL_CLOCK", &Environment::quorel_clock},
    {"QUOREL_HOLD_OUT_TEST", &Environment::quorel_hold_out_test},
    {"QUOREL_IGNORE_MANIFEST", &Environment::quorel_ignore_manifest},
    {"FORT77", &Environment::fort77},
    {"FORT78", &Environment::fort78},
    {"FORT79", &Environment::fort79},
    {"FORT87", &Environment::fort87},
    {"FORT88", &Environment::fort88},
    {"XDG_CACHE_HOME", &Environment::xdg_cache_home},
    {"HOME", &Environment::home},
    {"SECSTRUCT_SEQUENCE_SOURCE", &Environment::secstruct_sequence_source},
    {"PATH", &Environment::path},
};

// The variables of kFields as the test found them, put back when it ends.
class ProcessEnvironment : public ::testing::Test {
  protected:
    // Fills saved_ in the order of kFields, which TearDown() relies on to match values to names.
    // Each value is copied into a string, since a later setenv() may overwrite what getenv()
    // points to.
    void SetUp() override {
        for (const Field& f : kFields) {
            const char* value = std::getenv(f.name);
            saved_.push_back(value == nullptr ? std::nullopt : std::optional<std::string>(value));
        }
    }
    // Runs after a failed assertion too, so later tests in the process find the variables as they
    // were. A variable that was unset is removed, since giving it "" would leave it set.
    void TearDown() override {
        for (std::size_t k = 0; k < saved_.size(); ++k) {
            if (saved_[k]) {
                setenv(kFields[k].name, saved_[k]->c_str(), 1);
            } else {
                unsetenv(kFields[k].name);
            }
        }
    }
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(ProcessEnvironment, EveryVariableLandsInItsOwnFieldUnsetApartFromEmpty) {
    // Each variable a value of its own (its name); then every one empty; then none set.
    for (const Field& f : kFields) {
        // Distinct values expose a mix-up: if the value of HOME landed in the path field, the
        // check would find "value of HOME" where it expects "value of PATH".
        setenv(f.name, (std::string("value of ") + f.name).c_str(), 1);
    }
    const Environment named = read_environment();
    for (const Field& f : kFields) {
        EXPECT_EQ(named.*f.field, std::string("value of ") + f.name) << f.name;
    }
    for (const Field& f : kFields) {
        setenv(f.name, "", 1);
    }
    const Environment empty = read_environment();
    for (const Field& f : kFields) {
        // An optional without a value does not equal an empty string, so this passes only if the
        // variable was seen as set.
        EXPECT_EQ(empty.*f.field, std::string()) << f.name;
    }
    for (const Field& f : kFields) {
        unsetenv(f.name);
    }
    const Environment unset = read_environment();
    for (const Field& f : kFields) {
        EXPECT_EQ(unset.*f.field, std::nullopt) << f.name;
    }
}

TEST_F(ProcessEnvironment, TheFrameGivesTheBodyTheEnvironmentOfTheRun) {
    setenv("QUOREL_CLOCK", "01:02:03", 1);
    unsetenv("QUOREL_MODELS");
    const char* argv[] = {"prog", "word"};
    std::optional<std::string> clock;
    // Starts with a value, so that std::nullopt at the end proves the body ran and copied an unset
    // variable.
    std::optional<std::string> models = "not read";
    // The body's 3 must come back as the result of run_main(), and argv[0] must not appear among
    // the arguments.
    EXPECT_EQ(run_main(2, argv, {"prog", "Usage: prog\n"},
                       [&](const Arguments& args, const Environment& environment) {
                           EXPECT_EQ(args, Arguments{"word"});
                           clock = environment.quorel_clock;
                           models = environment.quorel_models;
                           return 3;
                       }),
              3);
    EXPECT_EQ(clock, "01:02:03");
    EXPECT_EQ(models, std::nullopt);
}

}  // namespace
}  // namespace secstruct
