// The model file: a round trip restores every bit; lines that do not fit are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "common/stop.h"
#include "hbm/model.h"
#include "tests/support/model_files.h"

namespace hbm {
namespace {

using test_support::replaced;
using test_support::resealed;

// Writes models as text, reads them back and compares the two, then spoils single lines of a good
// text to see the reader refuse them. drawn_model supplies weights that are hard to carry through
// text, from a fixed seed so that a failure can be repeated. A spoiled text is sealed again before
// parse_model sees it; otherwise the checksum would be refused and the line under test would not
// be judged.
Model drawn_model(FeatureSet set, int window, uint64_t seed) {
    Model model = zero_model(set, window);
    std::mt19937_64 random(seed);
    for (double& w : model.weights) {
        // The upper 53 bits of a draw less 2^52 make a signed whole number that a double holds
        // exactly, and scaling by 2^-50 to 2^-11 rounds nothing. Upper bits of zero give -4 at the
        // smallest scale and -2^41 at the largest. Most such values need 17 significant digits in
        // decimal, so a shorter text would lose bits.
        w = std::ldexp(static_cast<double>(random() >> 11) - 0x1.0p52, -50 + static_cast<int>(random() % 40));
    }
    // Far below the drawn range, so a fixed number of decimals would turn it into zero.
    model.weights[1] = 1e-300;
    model.weights[2] = -0.1;
    model.trained = "seed 7 epochs 3";
    return model;
}

TEST(ModelFile, RoundTripRestoresEveryWeightBitForBit) {
    for (const auto& [set, window] : {std::pair{FeatureSet::full, 5}, std::pair{FeatureSet::full, 1},
                                      std::pair{FeatureSet::separation, 5}}) {
        const Model model = drawn_model(set, window, 3);
        const std::string text = model_text(model);
        const Model back = parse_model(text, "m.model");
        EXPECT_EQ(back.features, model.features);
        EXPECT_EQ(back.window, model.window);
        EXPECT_EQ(back.trained, model.trained);
        ASSERT_EQ(back.weights.size(), static_cast<std::size_t>(feature_count(set, window)));
        for (std::size_t k = 0; k < model.weights.size(); ++k) {
            // Compares bytes because == would let -0.0 pass for 0.0.
            EXPECT_EQ(std::memcmp(&back.weights[k], &model.weights[k], sizeof(double)), 0) << k;
        }
        EXPECT_EQ(model_text(back), text);
    }
}

TEST(ModelFile, DescribesItself) {
    const std::string text = model_text(zero_model(FeatureSet::full, 3));
    EXPECT_EQ(text.substr(0, text.find('\n')), "sheetpair-hbm model 1");
    // The leading newline ties each text to the start of a line, and the last one also requires
    // the checksum to follow directly after "end".
    for (const char* line : {"\nfeatures pairs-full\n", "\nwindow 3\n", "\ngroup bias 1\n",
                             "\ngroup separation 12\n", "\ngroup window_earlier 72\n",
                             "\ngroup letter_pair 211\n", "\nend\nchecksum "}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

// The frame's refusals (another program's file or version, cut short, damaged): tests/predictors.
TEST(ModelFile, RefusesLinesThatDoNotFitTheFeatureSet) {
    const std::string good = model_text(drawn_model(FeatureSet::full, 3, 5));
    const struct {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"an unknown feature set", resealed(replaced(good, "features pairs-full", "features pairs-x")),
         "model error: file m.model, line 2: feature set \"pairs-x\" is not one this program knows (pairs-full, pairs-separation)\n"},
        {"a group of another size", resealed(replaced(good, "group letter_pair 211", "group letter_pair 210")),
         "model error: file m.model, line"},
        {"an even window", resealed(replaced(good, "window 3\n", "window 4\n")),
         "model error: file m.model, line 3: the window must be an odd number from 1 to 15, found \"4\"\n"},
        {"a value that is not a number", resealed(replaced(good, "group bias 1\n", "group bias 1\nx")),
         "model error: file m.model, line"},
    };
    for (const auto& c : cases) {
        try {
            parse_model(c.text, "m.model");
            ADD_FAILURE() << c.what << ": read without error";
        } catch (const secstruct::Stop& stop) {
            EXPECT_EQ(stop.status, 1) << c.what;
            // Compares the start of the message alone: two of the cases stop at "line" and so
            // leave the line number open.
            EXPECT_EQ(stop.message.substr(0, c.message.size()), c.message) << c.what;
        }
    }
}

}  // namespace
}  // namespace hbm
