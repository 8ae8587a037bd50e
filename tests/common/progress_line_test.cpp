// The progress line: in place on a terminal, whole lines at most once per interval in a log.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>

#include "common/progress_line.h"

namespace {

TEST(ProgressLine, UpdatesInPlaceOnATerminal) {
    std::ostringstream err;
    secstruct::ProgressLine progress(err, true, std::chrono::seconds(3600));
    progress.finish();
    EXPECT_EQ(err.str(), "");  // nothing to end
    progress.update("run: 1 of 2");
    progress.update("run: 2 of 2");
    progress.finish();
    progress.finish();
    EXPECT_EQ(err.str(), "\rrun: 1 of 2\rrun: 2 of 2\n");
}

TEST(ProgressLine, WritesWholeLinesWithTheSecondsToALogAtMostOncePerInterval) {
    std::ostringstream every;
    secstruct::ProgressLine log(every, false, std::chrono::seconds(0));
    log.update("run: 1 of 2");
    log.update("run: 2 of 2");
    log.finish();
    EXPECT_TRUE(std::regex_match(every.str(),
                                 std::regex("run: 1 of 2, [0-9]+ s\nrun: 2 of 2, [0-9]+ s\n")))
        << every.str();

    std::ostringstream hourly;
    secstruct::ProgressLine quiet(hourly, false, std::chrono::seconds(3600));
    quiet.update("run: 1 of 2");
    quiet.finish();
    EXPECT_EQ(hourly.str(), "");  // a short run's log holds only what the program says at its end
}

}  // namespace
