/*
 * Checks the text form of a model from both sides: what model_text writes, parse_model must read
 * back to the same bits, and a text that does not fit must stop with a message naming the place.
 * Each refusal case changes one spot of a good text and seals it again, so that the parser gets
 * past the checksum to the rule under test. parse_error turns the thrown Stop into its message for
 * comparison.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "common/stop.h"
#include "tests/support/model_files.h"
#include "upstream/model.h"

namespace upstream {
namespace {

using test_support::replaced;
using test_support::resealed;

// Returns the message of the Stop that parse_model throws. If the text is accepted, the test is
// marked failed and the empty result matches none of the expected messages.
std::string parse_error(const std::string& text) {
    try {
        parse_model(text, "m.model");
    } catch (const secstruct::Stop& stop) {
        EXPECT_EQ(stop.status, 1);
        return stop.message;
    }
    ADD_FAILURE() << "the model must be refused";
    return "";
}

TEST(ModelFile, RoundTripRestoresEveryWeightBitForBit) {
    Model model = initial_model(5, {7, 3}, 42);
    model.trained = "seed 42 test";
    // Values whose shortest decimal form is long or unusual.
    model.layers[0].weights[0] = 1.0 / 3.0;
    // Equal to 0.0 under ==, so a lost sign shows only in the byte comparison and in the text.
    model.layers[0].weights[1] = -0.0;
    // The smallest positive double; a reader that drops subnormal numbers would turn it into zero.
    model.layers[0].weights[2] = std::numeric_limits<double>::denorm_min();
    // The largest finite double: a decimal form rounded upwards could read back as infinity.
    model.layers[0].weights[3] = std::numeric_limits<double>::max();
    model.layers[1].bias[2] = -std::numeric_limits<double>::min();
    // Not the double nearest to 0.3: it needs 17 digits, 0.30000000000000004, to come back
    // unchanged.
    model.layers[2].bias[4] = 0.1 + 0.2;

    const std::string text = model_text(model);
    const Model back = parse_model(text, "m.model");
    EXPECT_EQ(back.encoding, kEncoding);
    EXPECT_EQ(back.window, 5);
    EXPECT_EQ(back.trained, "seed 42 test");
    // Hidden layers of 7 and 3 units plus the output layer make three; the loop below indexes all
    // of them, so a wrong count must end the test here.
    ASSERT_EQ(back.layers.size(), 3u);
    for (std::size_t l = 0; l < 3; ++l) {
        const Layer& a = model.layers[l];
        const Layer& b = back.layers[l];
        ASSERT_EQ(b.inputs, a.inputs);
        ASSERT_EQ(b.units, a.units);
        // The sizes must agree before memcmp, which reads as many bytes from both vectors as the
        // original holds.
        ASSERT_EQ(b.weights.size(), a.weights.size());
        ASSERT_EQ(b.bias.size(), a.bias.size());
        EXPECT_EQ(std::memcmp(b.weights.data(), a.weights.data(), a.weights.size() * 8), 0);
        EXPECT_EQ(std::memcmp(b.bias.data(), a.bias.data(), a.bias.size() * 8), 0);
    }
    EXPECT_EQ(model_text(back), text);
}

TEST(ModelFile, StartsWithItsFormatLineAndEndsWithItsChecksum) {
    const std::string text = model_text(initial_model(3, {4}, 1));
    // A window of 3 positions with 21 values each gives the 63 inputs; 4 are the hidden units and
    // 5 the outputs. Searching backwards from position 0 can match only at the start of the text.
    EXPECT_EQ(text.rfind("quorel-upstream model 1\nencoding profile20-logistic+outside\n"
                         "window 3\nlayers 63 4 5\n",
                         0),
              0u);
    EXPECT_NE(text.find("\nend\nchecksum "), std::string::npos);
}

// The frame's refusals (another format or version, cut short, damaged): tests/predictors.
TEST(ModelFile, LinesThatDoNotFitAreRefusedNamingFileAndLine) {
    const std::string good = model_text(initial_model(3, {4}, 1));
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"other encoding", resealed(replaced(good, "+outside", "-raw")),
         "line 2: input encoding \"profile20-logistic-raw\" is not one this program reads"},
        {"window and inputs disagree", resealed(replaced(good, "window 3", "window 5")),
         "line 4: the layers must run from 105 inputs"},
        {"even window", resealed(replaced(good, "window 3", "window 4")),
         "line 3: the window must be an odd number"},
        {"a weight missing", resealed(replaced(good, "layer 2 4 5\n", "layer 2 4 6\n")),
         "line 41: expected \"layer 2 4 5\""},
        {"not a number", resealed(replaced(good, "layer 2 4 5\n0", "layer 2 4 5\nx0")),
         "expected a finite number (biases), found \"x0"},
        {"not finite", resealed(replaced(good, "layer 2 4 5\n0", "layer 2 4 5\ninf 0")),
         "expected a finite number (biases), found \"inf\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each expected message is only a part of the whole one. The window case shows the sum
        // behind it: 5 positions of 21 values need 105 inputs, while the layers line still says
        // 63.
        EXPECT_NE(parse_error(c.text).find(c.message), std::string::npos)
            << parse_error(c.text);
    }
}

}  // namespace
}  // namespace upstream
