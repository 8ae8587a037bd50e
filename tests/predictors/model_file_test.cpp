// The model files of both trainable predictors in their shared frame (common/model_file.h): a
// file that is not the predictor's, of another version, cut short or damaged is refused with the
// same message naming the file. Each predictor's own lines are tested with the predictor.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/stop.h"
#include "hbm/model.h"
#include "tests/support/model_files.h"
#include "upstream/model.h"

namespace {

using test_support::replaced;
using test_support::resealed;

// Holds what differs between the two predictors, so one test body serves both; the two functions
// keep each predictor's own model type out of the test.
struct PredictorModel {
    std::string name;   // the program
    std::string other;  // the other predictor's program
    std::function<std::string()> good_text;
    // Must parse under the name m.model, because the expected messages spell that name out.
    std::function<void(const std::string& text)> parse;
};

// GoogleTest finds this overload by argument type and uses it to print the parameter; without it a
// failure would show the object's raw bytes.
void PrintTo(const PredictorModel& p, std::ostream* out) {
    *out << p.name;
}

class PredictorModelFile : public ::testing::TestWithParam<PredictorModel> {};

// Turns both outcomes into a string: the message of the Stop that parse throws, or "accepted" when
// it returns. Any other exception passes through and fails the test.
std::string refusal(const PredictorModel& p, const std::string& text) {
    try {
        p.parse(text);
    } catch (const secstruct::Stop& stop) {
        EXPECT_EQ(stop.status, 1);
        return stop.message;
    }
    return "accepted";
}

TEST_P(PredictorModelFile, DamagedOrForeignFilesAreRefusedNamingTheFile) {
    const PredictorModel& p = GetParam();
    const std::string good = p.good_text();
    // Asserted first because the version cases below edit this header line and mean nothing if it
    // is absent.
    ASSERT_EQ(good.rfind(p.name + " model 1\n", 0), 0u);
    EXPECT_EQ(refusal(p, good), "accepted");
    const std::string digit_changed = [&good] {
        std::string text = good;
        const std::size_t at = text.rfind("\nend\n") - 1;  // the last digit of the last weight
        // A 1 becomes 2 and anything else becomes 1, so the character changes whatever it was,
        // while the checksum line stays as it was.
        text[at] = text[at] == '1' ? '2' : '1';
        return text;
    }();
    const std::string foreign = "model error: file m.model is not a " + p.name + " model file";
    // The version message is expected with the old checksum and with a recomputed one, so the
    // first line has to be judged before the checksum.
    const struct {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"empty", "", foreign + " (line 1 is \"\")\n"},
        {"another format", "P1\n3 3\n", foreign + " (line 1 is \"P1\")\n"},
        {"the other predictor's file", p.other + " model 1\n",
         foreign + " (line 1 is \"" + p.other + " model 1\")\n"},
        {"a later version", replaced(good, "model 1\n", "model 2\n"),
         "model error: file m.model, line 1: model format version 2 is not known (this program "
         "reads version 1)\n"},
        {"a later version, resealed", resealed(replaced(good, "model 1\n", "model 2\n")),
         "model error: file m.model, line 1: model format version 2 is not known (this program "
         "reads version 1)\n"},
        {"cut short", good.substr(0, good.size() / 2),
         "model error: file m.model does not end with its checksum line: it is cut short or "
         "damaged\n"},
        {"a digit changed", digit_changed,
         "model error: file m.model: the checksum does not match the content: the file is "
         "damaged\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(p, c.text), c.message) << c.what;
    }
    // Resealing makes the checksum match again, so the refusal has to come from the line check.
    // The line number depends on the model's length, hence only the start and end of the message
    // are compared.
    const std::string more = refusal(p, resealed(replaced(good, "\nend\n", "\nend\nmore\n")));
    EXPECT_EQ(more.rfind("model error: file m.model, line ", 0), 0u) << more;
    EXPECT_NE(more.find(": a line follows the \"end\" line\n"), std::string::npos) << more;
}

INSTANTIATE_TEST_SUITE_P(
    BothPredictors, PredictorModelFile,
    ::testing::Values(
        PredictorModel{"quorel-upstream", "sheetpair-hbm",
                       [] { return upstream::model_text(upstream::initial_model(3, {4}, 1)); },
                       [](const std::string& text) { upstream::parse_model(text, "m.model"); }},
        PredictorModel{"sheetpair-hbm", "quorel-upstream",
                       [] {
                           hbm::Model model = hbm::zero_model(hbm::FeatureSet::full, 3);
                           // Gives the last weight, whose final digit the test alters, a value
                           // other than zero.
                           model.weights.back() = 0.125;
                           return hbm::model_text(model);
                       },
                       [](const std::string& text) { hbm::parse_model(text, "m.model"); }}),
    [](const ::testing::TestParamInfo<PredictorModel>& info) {
        // Test names may hold only letters, digits and underscores, so the hyphenated program
        // names cannot be used directly.
        return info.param.name == "quorel-upstream" ? std::string("Upstream") : std::string("Hbm");
    });

}  // namespace
