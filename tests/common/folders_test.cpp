// Where the programs find their files: the data root and the shipped models folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/data_root.h"
#include "common/model_folder.h"
#include "common/stop.h"
#include "tests/support/files.h"

namespace secstruct {
namespace {

TEST(DataRoot, FromTheSettingWithItsTrailingSlash) {
    // No setting and an empty one both mean the current folder. Otherwise the result ends in one
    // slash, added to "/data/sets" and not doubled on "/data/sets/".
    EXPECT_EQ(data_root(nullptr), "./");
    EXPECT_EQ(data_root(""), "./");
    EXPECT_EQ(data_root("/data/sets"), "/data/sets/");
    EXPECT_EQ(data_root("/data/sets/"), "/data/sets/");
    EXPECT_EQ(data_root("rel"), "rel/");
    // From the program's environment record.
    Environment environment;
    EXPECT_EQ(data_root(environment), "./");
    environment.quorel_data_root = "/data/sets";
    EXPECT_EQ(data_root(environment), "/data/sets/");
}

TEST(ShippedModels, EnvironmentThenInstalledLayoutThenSourceTree) {
    test_support::TempDir dir;
    std::filesystem::create_directories(dir / "prefix/bin");
    std::filesystem::create_directories(dir / "prefix/share/secstruct/models");
    std::filesystem::create_directories(dir / "source/models");
    const std::string program = dir / "prefix/bin/quorel-predict";
    // The test creates neither /x/models nor the program file: a setting is returned as it stands,
    // ahead of the two models folders that do exist.
    EXPECT_EQ(shipped_models_folder("/x/models", program, dir / "source/models"), "/x/models");
    Environment environment;
    environment.quorel_models = "/x/models";
    EXPECT_EQ(shipped_models_folder(environment), "/x/models");
    // An empty setting counts as none. The installed folder is found from the program's path:
    // prefix/bin/quorel-predict leads to prefix/share/secstruct/models.
    EXPECT_EQ(shipped_models_folder("", program, dir / "source/models"),
              dir / "prefix/share/secstruct/models");
    // No share/secstruct/models lies beside elsewhere, so the source tree's folder is taken.
    EXPECT_EQ(
        shipped_models_folder(nullptr, dir / "elsewhere/quorel-predict", dir / "source/models"),
        dir / "source/models");
    try {
        // With all three places ruled out, the Stop tells the user which variable to set.
        shipped_models_folder(nullptr, dir / "elsewhere/quorel-predict", dir / "none");
        ADD_FAILURE() << "no folder, yet accepted";
    } catch (const Stop& stop) {
        EXPECT_NE(stop.message.find("set QUOREL_MODELS"), std::string::npos) << stop.message;
    }
}

}  // namespace
}  // namespace secstruct
