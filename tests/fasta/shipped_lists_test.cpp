// The chains beside the shipped models: the held-out chains that every documented figure is
// measured on (models/test.list) and the early-stopping chains (models/validation.list) share no
// chain with any model's training list, so a retrain that mixed its split shows here.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

const std::string kModels = SOURCE_MODELS;

std::set<std::string> chains_of(const std::string& list) {
    std::set<std::string> chains;
    for (const std::string& line :
         test_support::lines_of(test_support::file_text(kModels + "/" + list))) {
        if (!line.empty()) {
            EXPECT_TRUE(chains.insert(line).second) << list << " names " << line << " twice";
        }
    }
    return chains;
}

TEST(ShippedLists, HeldOutAndValidationChainsAreInNoTrainingList) {
    const std::set<std::string> test = chains_of("test.list");
    const std::set<std::string> validation = chains_of("validation.list");
    ASSERT_FALSE(test.empty());
    ASSERT_FALSE(validation.empty());
    for (const std::string& name : test) {
        EXPECT_EQ(validation.count(name), 0U) << name << " is a test and a validation chain";
    }
    // run.list is the networks' whole run: the chains trained on and those that stopped it.
    for (const char* list :
         {"quorel/train.list", "quorel/run.list", "upstream.train.list", "hbm.train.list"}) {
        for (const std::string& name : chains_of(list)) {
            EXPECT_EQ(test.count(name), 0U) << "test chain " << name << " is in " << list;
            if (std::string(list) != "quorel/run.list") {
                EXPECT_EQ(validation.count(name), 0U)
                    << "validation chain " << name << " is in " << list;
            }
        }
    }
}

}  // namespace
