// Weight files: exact round trips, the file layout, FORT* names, tolerant loads, read errors,
// and saves that fail without harming the last good files.
#include "quorel/weightfiles.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/checksum.h"
#include "common/stop.h"
#include "tests/support/files.h"
#include "tests/support/trainer_network.h"

namespace quorel {
namespace {

using secstruct::Stop;

namespace fs = std::filesystem;
using test_support::lines_of;
using test_support::TempDir;
using test_support::write_file;

// Saves a trainer's weights to real files in scratch directories, loads them back and checks that
// nothing changed, then does the same for the model manifest. The weight tests share one path:
// weights_to_save builds a state, save_all writes it, load_all reads the files into a blank_state,
// and same_weights compares the two. The run_dir and environment inside each state decide where
// the files lie, so the saving and the loading state must agree on both. Failures arrive as a
// thrown Stop, whose message and status are checked.
const int kNumbers[] = {77, 78, 79, 87, 88};

bool same_weights(const TrainerState& a, const TrainerState& b) {
    return std::memcmp(&a.networks.weights, &b.networks.weights, sizeof a.networks.weights) == 0 &&
           std::memcmp(&a.networks.pwei.w3, &b.networks.pwei.w3, sizeof a.networks.pwei.w3) == 0 &&
           std::memcmp(&a.networks.filtwei, &b.networks.filtwei, sizeof a.networks.filtwei) == 0;
}

// Weights drawn by netinit with a few awkward values among them, the unused entries included.
std::unique_ptr<TrainerState> weights_to_save(const std::string& run_dir) {
    auto state = testing::make_network_state();
    state->settings.run_dir = run_dir;
    const double awkward[] = {1.0 / 3.0,
                              -0.0,
                              1e-300,
                              std::numeric_limits<double>::denorm_min(),
                              -1.2345678901234567e17,
                              0.1,
                              std::nextafter(0.1, 1.0),
                              -2.5e-5};
    int i = 0;
    for (const double v : awkward) {
        state->networks.weights.w1[21][1 + i][3 * i] = v;  // unused entries
        state->networks.weights.w2[i][100 - i] = v;
        state->networks.pwei.w3[101 - i][i % 3] = v;
        state->networks.filtwei.fw1[21][1 + i % 2][i] = v;  // unused entries
        state->networks.filtwei.fw2[i][2] = v;
        ++i;
    }
    return state;
}

std::unique_ptr<TrainerState> blank_state(const std::string& run_dir) {
    auto state = std::make_unique<TrainerState>();
    state->settings.run_dir = run_dir;
    return state;
}

// Two separate saves: outwei writes the main network's files, outweif the filter's. A Stop from
// the first leaves the second uncalled.
void save_all(const TrainerState& state) {
    outwei(state);
    outweif(state);
}

void load_all(TrainerState& state) {
    readwei(state);
    readweif(state);
}

TEST(WeightFiles, ALoadRestoresEverySavedWeightExactly) {
    TempDir dir;
    const auto first = weights_to_save(dir.str());
    save_all(*first);

    // The layout: one value per line (three for fort.79), last index innermost.
    const std::pair<int, std::size_t> sizes[] = {
        {77, 66660}, {78, 10302}, {79, 102}, {87, 1386}, {88, 66}};
    for (const auto& [number, count] : sizes) {
        EXPECT_EQ(lines_of(test_support::file_text(dir / ("fort." + std::to_string(number)))).size(), count)
            << number;
    }
    const auto w1_lines = lines_of(test_support::file_text(dir / "fort.77"));
    EXPECT_EQ(std::stod(w1_lines[1]), first->networks.weights.w1[0][0][1]);
    EXPECT_EQ(std::stod(w1_lines[101]), first->networks.weights.w1[0][1][0]);
    std::istringstream row(lines_of(test_support::file_text(dir / "fort.79"))[101]);
    double a = 0, b = 0, c = 0;
    row >> a >> b >> c;
    EXPECT_EQ(c, first->networks.pwei.w3[101][2]);

    auto loaded = blank_state(dir.str());
    load_all(*loaded);
    EXPECT_TRUE(same_weights(*first, *loaded));

    // A second save replaces the first completely.
    auto second = weights_to_save(dir.str());
    second->networks.weights.w1[5][5][5] = 0.25;
    second->networks.pwei.w3[7][1] = -0.75;
    second->networks.filtwei.fw2[3][0] = 0.125;
    save_all(*second);
    load_all(*loaded);
    EXPECT_TRUE(same_weights(*second, *loaded));
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().rfind("fort.", 0), 0u) << entry.path();
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5);
}

TEST(WeightFiles, FortVariablesRenameTheFiles) {
    TempDir dir;
    TempDir elsewhere;
    secstruct::Environment names;
    names.fort77 = "main-w1.txt";
    names.fort78 = elsewhere / "w2";
    names.fort79 = "w3";
    names.fort87 = "filter/fw1";
    names.fort88 = "";  // empty: the usual name
    fs::create_directory(dir / "filter");

    EXPECT_EQ(weight_file_name(names, 77), "main-w1.txt");
    EXPECT_EQ(weight_file_name(names, 88), "fort.88");
    EXPECT_EQ(weight_file_name(secstruct::Environment(), 79), "fort.79");
    const auto state = weights_to_save(dir.str());
    state->settings.environment = names;
    save_all(*state);
    for (const char* name : {"main-w1.txt", "w3", "filter/fw1", "fort.88"}) {
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    }
    EXPECT_TRUE(fs::exists(elsewhere / "w2"));
    for (const int number : {77, 78, 79, 87}) {
        EXPECT_FALSE(fs::exists(dir / ("fort." + std::to_string(number)))) << number;
    }
    auto loaded = blank_state(dir.str());
    loaded->settings.environment = names;
    load_all(*loaded);
    EXPECT_TRUE(same_weights(*state, *loaded));
}

TEST(WeightFiles, LoadIgnoresTextAfterAValueAndFollowsRowsOverLines) {
    TempDir dir;
    const auto state = weights_to_save(dir.str());
    save_all(*state);

    // Every line of fort.77 and fort.88 gets a remark; every row of fort.79 is spread over
    // three lines, with a blank line between rows.
    for (const char* name : {"fort.77", "fort.88"}) {
        std::string text;
        for (const std::string& line : lines_of(test_support::file_text(dir / name))) {
            // The remark starts with a number on purpose: a reader that took values from the
            // stream without regard to lines would use 0.5 as the next weight.
            text += line + "  0.5 remark, 7\n";
        }
        test_support::write_file(dir / name, text);
    }
    std::string rows;
    for (const std::string& line : lines_of(test_support::file_text(dir / "fort.79"))) {
        std::istringstream in(line);
        // Read as strings, so the digits go back into the file unchanged and the comparison stays
        // exact.
        std::string a, b, c;
        in >> a >> b >> c;
        // The second value ends in a comma and an empty line comes before the third, so the reader
        // must stop at the comma, skip the blank line and still finish the row. The words after
        // the third value must not be taken for the next row.
        rows += " " + a + "\n" + b + ",\n\n  " + c + " end of row\n";
    }
    test_support::write_file(dir / "fort.79", rows);

    auto loaded = blank_state(dir.str());
    load_all(*loaded);
    EXPECT_TRUE(same_weights(*state, *loaded));
}

TEST(WeightFiles, ReadErrorsNameTheFile) {
    struct Case {
        const char* what;
        const char* file;
        std::string text;  // replaces the file; empty: the file is removed
    };
    const Case cases[] = {
        {"missing file", "fort.78", ""},
        {"short file", "fort.77", " 0.5\n 0.25\n"},
        {"a row of fort.79 short", "fort.79", std::string(" 0.1 0.2 0.3\n").append(" 1 2\n")},
        {"not a number", "fort.87", " 0.5\n zero\n"},
        {"short filter file", "fort.88", " 0.5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh directory for each case: four files stay good, so the error can come from the
        // damaged one alone.
        TempDir dir;
        save_all(*weights_to_save(dir.str()));
        if (c.text.empty()) {
            fs::remove(dir / c.file);
        } else {
            test_support::write_file(dir / c.file, c.text);
        }
        auto loaded = blank_state(dir.str());
        try {
            load_all(*loaded);
            ADD_FAILURE() << "no stop";
        } catch (const Stop& stop) {
            // The message must hold the full path, run_dir included, not just the file's name.
            EXPECT_NE(stop.message.find("read error: file " + (dir / c.file)), std::string::npos)
                << stop.message;
            EXPECT_NE(stop.status, 0);
        }
        // Reading never creates a file.
        EXPECT_EQ(fs::exists(dir / c.file), !c.text.empty());
    }
}

// A save that cannot write its files (here: a file-size limit, as on a full disk) ends the run
// with a write error and leaves the files of the last good save as they were.
TEST(WeightFiles, AFailedSaveLeavesThePreviousFilesIntact) {
    TempDir dir;
    const auto good = weights_to_save(dir.str());
    save_all(*good);
    std::vector<std::string> before;
    for (const int number : kNumbers) {
        before.push_back(test_support::file_text(dir / ("fort." + std::to_string(number))));
    }

    auto changed = weights_to_save(dir.str());
    changed->networks.weights.w2[0][0] = 0.375;
    changed->networks.filtwei.fw2[0][0] = 0.375;

    struct Case {
        const char* what;
        rlim_t limit;         // bytes a file may hold
        const char* fort78;   // FORT78, when set
        const char* failing;  // the file named by the error
        void (*save)(const TrainerState&);
    };
    const Case cases[] = {
        {"fort.77 cannot be written", 100000, nullptr, "fort.77", outwei},
        // fort.77 is written in full, then fort.78 cannot be created: fort.77 is not replaced.
        {"fort.78 cannot be created", RLIM_INFINITY, "missing/fort.78", "missing/fort.78", outwei},
        {"fort.87 cannot be written", 1000, nullptr, "fort.87", outweif},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        changed->settings.environment.fort78 =
            c.fort78 ? std::optional<std::string>(c.fort78) : std::nullopt;
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = std::min(c.limit, old.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        try {
            c.save(*changed);
            ADD_FAILURE() << "no stop";
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.message.rfind("write error: file " + (dir / c.failing), 0), 0u)
                << stop.message;
            EXPECT_EQ(stop.status, 1);
        }
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(test_support::file_text(dir / ("fort." + std::to_string(kNumbers[i]))), before[i])
                << kNumbers[i];
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5)
            << "a temporary file was left behind";
    }
}

TEST(WeightFiles, ASaveIntoAMissingDirectoryIsAWriteError) {
    TempDir dir;
    // Here run_dir itself does not exist, so the save fails at its first file, fort.77.
    const auto state = weights_to_save(dir / "no-such-directory");
    try {
        outwei(*state);
        ADD_FAILURE() << "no stop";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.message.rfind("write error: file " + (dir / "no-such-directory/fort.77"), 0),
                  0u)
            << stop.message;
        EXPECT_EQ(stop.status, 1);
    }
}

TEST(ModelManifest, ReadsBackWhatWasWrittenAndRefusesAnUnfinishedOne) {
    TempDir dir;
    ModelManifest manifest;
    manifest.seed = 47291;
    // 0.1 has no exact binary form, so the equality check below holds only if the manifest is
    // written with enough digits.
    manifest.gain = 0.1;
    manifest.decay_scale = 2.5;
    manifest.files = {{77, std::string(64, 'a'), 12, "fort.77"},
                      {88, std::string(64, 'b'), 3, "my weights/w 2.txt"}};
    write_file(dir / "quorel.model", manifest_text(manifest));
    const std::optional<ModelManifest> read = read_manifest(dir / "quorel.model");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->seed, 47291);
    EXPECT_EQ(read->gain, 0.1);
    EXPECT_EQ(read->decay_scale, 2.5);
    ASSERT_EQ(read->files.size(), 2u);
    EXPECT_EQ(read->files[1].name, "my weights/w 2.txt");
    EXPECT_EQ(read->files[1].bytes, 3);
    EXPECT_EQ(read->files[0].sha256, std::string(64, 'a'));

    // The message of the Stop that reading the manifest ends with.
    const auto refusal = [&dir] {
        try {
            read_manifest(dir / "quorel.model");
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.status, 1);
            return stop.message;
        }
        return std::string();
    };
    // A manifest that is not there is no error: the result is simply empty. A file that is there
    // but cannot be used throws a Stop.
    EXPECT_FALSE(read_manifest(dir / "none.model").has_value());
    write_file(dir / "quorel.model", "quorel model being replaced by process 77\n");
    EXPECT_NE(refusal().find(
                  "says that process 77 was putting a new model in place and did not finish"),
              std::string::npos);
    write_file(dir / "quorel.model", "quorel model\nseed 1\ngain 1\ndecay_scale 1\nfile 77 x\n");
    EXPECT_NE(refusal().find("line 5 does not read"), std::string::npos);
}

TEST(ModelManifest, CarriesItsOwnChecksumSoThatAnEditIsFoundAndReadsOlderManifestsWithout) {
    TempDir dir;
    ModelManifest manifest;
    manifest.seed = 3;
    manifest.gain = 1;
    manifest.decay_scale = 1;
    manifest.files = {{77, std::string(64, 'a'), 12, "fort.77"}};
    const std::string text = manifest_text(manifest);
    const std::size_t last = text.rfind("checksum ");
    ASSERT_NE(last, std::string::npos) << text;
    // The checksum covers all the text before its own line, including the newline that ends the
    // line above.
    EXPECT_EQ(text.substr(last), "checksum " + secstruct::sha256_hex(text.substr(0, last)) + "\n");
    const auto message_of = [&dir](const std::string& written) {
        write_file(dir / "quorel.model", written);
        try {
            read_manifest(dir / "quorel.model");
        } catch (const Stop& stop) {
            return stop.message;
        }
        return std::string();
    };
    std::string edited = text;
    // The edit keeps the length and still reads as a valid gain, so nothing but the checksum can
    // reveal it.
    edited.replace(edited.find("gain 1"), 6, "gain 2");
    std::string extra = text + "seed 4\n";
    // Cut just before the checksum line, which leaves a complete manifest of the older form.
    std::string older = text.substr(0, last);
    struct Case {
        const char* what;
        std::string text;
        std::string message;  // "" when it reads
    };
    const Case cases[] = {
        {"as written", text, ""},
        {"a value edited", edited, "quorel.model is damaged: its checksum line does not match"},
        {"a line after the checksum", extra, "quorel.model is damaged: line 7 follows its checksum"},
        {"an older manifest without the line", older, ""},
        {"the checksum line without its end", text.substr(0, text.size() - 1), ""},
    };
    for (const Case& c : cases) {
        const std::string message = message_of(c.text);
        if (c.message.empty()) {
            EXPECT_EQ(message, "") << c.what;
        } else {
            EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        }
    }
}

}  // namespace
}  // namespace quorel
