#include "quorel/reports.h"

#include <cmath>
#include <cstdio>

#include "common/freeformat.h"

namespace quorel {

using secstruct::FreeLine;

namespace {

constexpr int kEpochWidth = 6;
constexpr int kAccuracyWidth = 12;
constexpr int kAccuracyDecimals = 4;

void append_field(std::string& out, const char* text, int width) {
    const int length = static_cast<int>(std::string_view(text).size());
    // Text wider than its field becomes asterisks so that the later columns stay in place: with
    // width 6, "12" gets four blanks in front and "1234567" gives "******".
    if (length > width) {
        out.append(static_cast<std::size_t>(width), '*');
        return;
    }
    out.append(static_cast<std::size_t>(width - length), ' ');
    out += text;
}

void append_accuracy(std::string& out, double value) {
    // Large enough for the largest finite double, whose 309 integer digits, sign, point and 4
    // decimals still fit; append_field then turns such a text into asterisks.
    char buffer[512];
    if (std::isnan(value)) {
        append_field(out, "NaN", kAccuracyWidth);
    } else if (std::isinf(value)) {
        append_field(out, value < 0 ? "-Infinity" : "Infinity", kAccuracyWidth);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.*f", kAccuracyDecimals, value);
        append_field(out, buffer, kAccuracyWidth);
    }
}

std::string line_of(const FreeLine& line) {
    return line.str() + "\n";
}

}  // namespace

void initphi(TrainerState& state) {
    std::vector<double>& votes = state.values.filout.votes;
    for (int32_t i = 1; i <= state.data.sinout.n_residues; ++i) {
        votes[static_cast<std::size_t>(i - 1)] = 0.0;
    }
}

void calcerr(TrainerState& state, int32_t first, int32_t last) {
    const std::vector<double>& votes = state.values.filout.votes;
    const std::vector<FilinRow>& rows = state.data.filin.rows;
    int32_t count = 0;
    for (int32_t i = first; i <= last; ++i) {
        const std::size_t k = static_cast<std::size_t>(i - 1);
        if (!(std::fabs(votes[k] - rows[k].class_code) > 0.1)) {
            ++count;
        }
    }
    const int64_t n = int64_t{last} - int64_t{first} + 1;
    state.training.misc.accuracy = static_cast<double>(count) / static_cast<double>(n);
}

std::string banner_line() {
    return FreeLine().text("-------------------brenvik-------------------").str();
}

std::string epoch_line(int64_t epoch, double train, double valid, double test) {
    std::string line;
    line.reserve(48);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(epoch));
    append_field(line, buffer, kEpochWidth);
    for (const double value : {train, valid, test}) {
        line += "  ";
        append_accuracy(line, value);
    }
    return line;
}

std::string stop_line(int64_t epoch, int32_t n_requested, double best) {
    return FreeLine().integer(epoch).integer(n_requested).real(best).str();
}

std::string q10p_line(double test_accuracy) {
    return FreeLine().text("Q10P:").real(test_accuracy).str();
}

std::string cross_validation_block(int64_t epoch, double test_accuracy) {
    std::string block;
    block += line_of(FreeLine());
    block += line_of(FreeLine().text("#Cross Validation"));
    block += line_of(FreeLine().text("#----------------"));
    block += line_of(FreeLine().integer(epoch).real(test_accuracy));
    block += line_of(FreeLine());
    return block;
}

std::string filter_heading() {
    return line_of(FreeLine().text("#After filter")) + line_of(FreeLine().text("#------------"));
}

}  // namespace quorel
