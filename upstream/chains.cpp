#include "upstream/chains.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <span>

#include "common/freeformat.h"
#include "common/stop.h"

namespace upstream {

using secstruct::FreeReader;
using secstruct::ReadStatus;
using secstruct::stop_run;

namespace {

// "file PATH, line N" as the trainer's reports name a place.
std::string place(const FreeReader& in) {
    // Names the line the reader stands on now, so it has to be called before the next read.
    return "file " + in.name() + ", line " + std::to_string(in.line_number());
}

void warn_ended(const FreeReader& in, const std::string& name, std::size_t residues,
                const std::string& program) {
    std::cerr << program << ": warning: " << in.error_message() << "; protein " << name
              << " ends after " << residues << " residues\n";
}

// The undefined mark, 360, lies outside the range and must be let through first. NaN fails both
// comparisons, hence the separate test for finite values.
void check_angle(const FreeReader& in, double value, const char* what) {
    if (value == kUndefinedAngle) {
        return;
    }
    if (!std::isfinite(value) || value < -180.0 || value > 180.0) {
        char number[64];
        std::snprintf(number, sizeof number, "%.17g", value);
        stop_run("read error: " + place(in) + ": " + what + " " + number +
                 " is neither an angle in [-180, 180] nor 360 (undefined)\n");
    }
}

}  // namespace

// Sets the name, letters and profile values only; the observed fields keep the defaults of
// Residue.
Chain chain_of_profile(const secstruct::Profile& profile) {
    Chain chain;
    chain.name = profile.name;
    chain.residues.reserve(profile.residues.size());
    for (const secstruct::ProfileResidue& row : profile.residues) {
        Residue residue;
        residue.letter = row.letter;
        residue.profile = row.values;
        chain.residues.push_back(residue);
    }
    return chain;
}

Chain read_profile_chain(const std::string& root, const std::string& name) {
    return chain_of_profile(secstruct::read_profile_file(root, name));
}

// Returns nothing only when the observed file does not exist. A chain without residues is still
// returned, after a warning, so the caller has to cope with an empty one.
std::optional<Chain> read_training_chain(const std::string& root, const std::string& name,
                                         const std::string& program) {
    const std::string observed_path = root + "observed/" + name + ".uprout";
    std::error_code error;
    // If the lookup itself fails, the file does not count as missing: the run goes on to open it,
    // and a failure there stops with a message instead of a quiet skip.
    if (!std::filesystem::exists(observed_path, error) && !error) {
        std::cerr << program << ": warning: observed file " << observed_path
                  << " not found; protein " << name << " is skipped\n";
        return std::nullopt;
    }
    const std::string profile_path = secstruct::profile_path(root, name);
    std::ifstream profile_file;
    secstruct::open_input_or_stop(profile_file, profile_path);
    FreeReader profile_in(profile_file, profile_path);
    secstruct::skip_profile_header(profile_in);
    std::ifstream observed_file;
    secstruct::open_input_or_stop(observed_file, observed_path);
    FreeReader observed_in(observed_file, observed_path);
    // The observed file has a single header line; after this both readers stand before their first
    // residue.
    observed_in.skip_line_or_stop();

    Chain chain;
    chain.name = name;
    for (;;) {
        int32_t position = 0;
        char observed_letter = ' ';
        char ignored = ' ';
        std::array<double, 8> values{};
        Residue residue;
        const FreeReader* failed = nullptr;
        // The first reader to fail ends the chain, so the shorter file sets its length: 30
        // observed rows and 28 profile rows give 28 residues. The row in progress is dropped
        // whole, since it is added only at the end of a pass.
        if (observed_in.read(position, observed_letter, ignored, std::span<double>(values)) !=
            ReadStatus::ok) {
            failed = &observed_in;
        } else if (profile_in.read(ignored, residue.letter,
                                   std::span<double>(residue.profile)) != ReadStatus::ok) {
            failed = &profile_in;
        }
        if (failed != nullptr) {
            // Only an unreadable value is worth a warning; the end of a file is the normal way
            // out.
            if (failed->last_status() == ReadStatus::bad_value) {
                warn_ended(*failed, name, chain.residues.size(), program);
            }
            break;
        }
        // The rows are paired by order alone, and the position read is not compared, so the
        // letters are what reveals files that are out of step.
        if (residue.letter != observed_letter) {
            stop_run("residue letter mismatch in protein " + name + ": " + place(profile_in) +
                     " has '" + std::string(1, residue.letter) + "', " + place(observed_in) +
                     " has '" + std::string(1, observed_letter) + "'\n");
        }
        secstruct::check_profile_values(profile_in, residue.profile);
        check_angle(observed_in, values[0], "phi");
        check_angle(observed_in, values[1], "psi");
        // The test for finite values is needed because NaN < 0.0 is false and would pass.
        if (!std::isfinite(values[7]) || values[7] < 0.0) {
            stop_run("read error: " + place(observed_in) +
                     ": the area (value 8) is not a finite number of at least 0\n");
        }
        // Of the eight values, 0, 1 and 7 are kept; 2 to 6 must be readable but are not used.
        residue.phi = values[0];
        residue.psi = values[1];
        residue.area = values[7];
        chain.residues.push_back(residue);
    }
    if (chain.residues.empty()) {
        std::cerr << program << ": warning: protein " << name << " has no residues\n";
    }
    return chain;
}

namespace {

// Residue k's line of an upstream file (0-based k), with its line end.
std::string upstream_line(std::size_t k, char letter, const UpstreamValues& v) {
    char line[160];
    std::snprintf(line, sizeof line, "%5zu %c - %8.2f %8.2f %6.4f %7.4f %7.4f %7.4f %7.4f %8.2f\n",
                  k + 1, letter, v.phi, v.psi, v.relative_area, v.sin_phi, v.cos_phi, v.sin_psi,
                  v.cos_psi, v.area);
    return line;
}

}  // namespace

std::string upstream_file_text(const Chain& chain, const std::vector<UpstreamValues>& values) {
    std::string text =
        "# quorel-upstream prediction: pos aa - phi psi relative_area sin_phi cos_phi sin_psi "
        "cos_psi area\n";
    for (std::size_t k = 0; k < chain.residues.size(); ++k) {
        text += upstream_line(k, chain.residues[k].letter, values[k]);
    }
    return text;
}

std::vector<UpstreamValues> as_written(const std::vector<UpstreamValues>& values) {
    std::vector<UpstreamValues> written(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::string line = upstream_line(k, 'A', values[k]);
        UpstreamValues& w = written[k];
        // A number printed at its decimals reads back as the double nearest to that text, as
        // every reader of the file (the trainer's loader, the tables) gets it.
        std::sscanf(line.c_str(), "%*u %*c - %lf %lf %lf %lf %lf %lf %lf %lf", &w.phi, &w.psi,
                    &w.relative_area, &w.sin_phi, &w.cos_phi, &w.sin_psi, &w.cos_psi, &w.area);
    }
    return written;
}

}  // namespace upstream
