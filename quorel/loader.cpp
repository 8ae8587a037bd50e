#include "quorel/loader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>

#include "common/freeformat.h"
#include "common/stop.h"
#include "quorel/feature_store.h"

namespace quorel {

using secstruct::FreeLine;
using secstruct::FreeReader;
using secstruct::ReadStatus;
using secstruct::open_input;
using secstruct::open_input_or_stop;
using secstruct::stop_run;

namespace {

std::string mismatch_report(const char* heading, int32_t j, int32_t n_residues, int32_t i,
                            const char* first_label, char first, const char* second_label,
                            char second, const std::string& name) {
    std::string report;
    report += FreeLine().text(heading).str() + "\n";
    report += FreeLine()
                  .text("i=")
                  .integer(j)
                  .text("    nta=")
                  .integer(n_residues)
                  .text("    ix=")
                  .integer(i)
                  .str() +
              "\n";
    report += FreeLine()
                  .text(first_label)
                  .text(std::string(1, first))
                  .text(second_label)
                  .text(std::string(1, second))
                  .str() +
              "\n";
    report += FreeLine().text("file: ").text(name).str() + "\n";
    return report;
}

// Opens the structure file. Returns false when it does not exist (a file that exists but
// cannot be opened ends the run); the caller decides what a protein without one is.
bool open_structure(std::ifstream& file, const std::string& path) {
    if (open_input(file, path)) {
        return true;
    }
    std::error_code error;
    if (std::filesystem::exists(path, error) || error) {
        open_input_or_stop(file, path);
    }
    return false;
}

// Lines of a file, or 0 when it cannot be read.
std::size_t count_lines(const std::string& path) {
    std::ifstream in;
    if (!open_input(in, path)) {
        return 0;
    }
    std::size_t lines = 0;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        lines += static_cast<std::size_t>(std::count(buffer, buffer + in.gcount(), '\n'));
    }
    return lines + 1;
}

// An upper bound of the residues setio will load: a protein has no more residues than its
// structure file has lines (its upstream file's, when the structure file is optional).
std::size_t residue_bound(const TrainerState& state, const LoadOptions& options) {
    std::size_t bound = 0;
    for (const std::string& name : state.data.sinout.protein_names) {
        const std::size_t lines = count_lines(state.settings.data_root + "dssp_data/" + name);
        bound += lines > 0 || !options.structure_optional
                     ? lines
                     : count_lines(state.settings.data_root + "uprout/" + name + ".uprout");
    }
    return bound;
}

}  // namespace

std::string residue_letter_warning(const std::string& program, const std::string& name,
                                   const std::string& letters) {
    static constexpr std::string_view kStandard = "ACDEFGHIKLMNPQRSTVWY";
    std::array<int64_t, 256> counts{};
    int64_t total = 0;
    for (const char letter : letters) {
        if (kStandard.find(letter) == std::string_view::npos) {
            ++counts[static_cast<unsigned char>(letter)];
            ++total;
        }
    }
    if (total == 0) {
        return "";
    }
    std::string text = program + ": warning: protein " + name + " has " + std::to_string(total) +
                       (total == 1 ? " residue" : " residues") + " with non-standard letters: ";
    bool first = true;
    for (std::size_t c = 0; c < counts.size(); ++c) {
        if (counts[c] == 0) {
            continue;
        }
        if (!first) {
            text += ", ";
        }
        first = false;
        const auto letter = static_cast<unsigned char>(c);
        if (letter > ' ' && letter < 127) {
            text += static_cast<char>(letter);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", letter);
            text += code;
        }
        text += ' ';
        text += std::to_string(counts[c]);
    }
    return text + "\n";
}

void setio(TrainerState& state) {
    std::vector<LoadedProtein> proteins;
    LoadOptions options;
    options.program = state.settings.program;
    setio(state, options, proteins);
}

void setio(TrainerState& state, const LoadOptions& options, std::vector<LoadedProtein>& proteins) {
    Sinout& sinout = state.data.sinout;
    Edges& edges = state.data.edges;
    Filin& filin = state.data.filin;

    setup_feature_tables(edges);
    filin.rows.clear();
    edges.win_first.clear();
    edges.win_last.clear();
    edges.out_first.clear();
    edges.out_last.clear();
    sinout.n_residues = 0;
    sinout.train_residues = 0;
    sinout.trainval_residues = 0;
    proteins.clear();

    // Scratch values of the current lines; a read ended early by a slash keeps earlier values.
    char aa1 = ' ';
    char aa2 = ' ';
    char aa3 = ' ';
    char ssc = ' ';
    char ignored = ' ';
    int32_t ignored_number = 0;
    std::array<double, kProfileValues> profile{};
    std::array<double, 8> upstream{};

    // The stores take their room once: a growing vector would hold its old and its new copy at
    // the same time, up to twice the data. The lines of the files bound the residues from above.
    const std::size_t room = residue_bound(state, options);
    filin.rows.reserve(room);
    for (std::vector<int32_t>* bounds :
         {&edges.win_first, &edges.win_last, &edges.out_first, &edges.out_last}) {
        bounds->reserve(room);
    }

    for (int32_t i = 1; i <= sinout.n_proteins; ++i) {
        if (i == sinout.n_train + 1) {
            sinout.train_residues = sinout.n_residues;
        }
        if (i == sinout.n_trainval + 1) {
            sinout.trainval_residues = sinout.n_residues;
        }
        if (state.settings.stop_requested()) {
            return;
        }
        const std::string& name = sinout.protein_names[static_cast<std::size_t>(i - 1)];
        const std::string structure_path = state.settings.data_root + "dssp_data/" + name;
        const std::string profile_path = state.settings.data_root + "new_prf/" + name + ".mat";
        const std::string upstream_path = state.settings.data_root + "uprout/" + name + ".uprout";

        std::ifstream structure_file;
        LoadedProtein loaded;
        loaded.first_row = sinout.n_residues + 1;
        if (!open_structure(structure_file, structure_path)) {
            if (options.structure_optional) {
                loaded.has_structure = false;
            } else if (options.warnings) {
                std::cerr << options.program << ": warning: structure file " << structure_path
                          << " not found; the protein has no residues\n";
            }
        }
        std::ifstream profile_file;
        open_input_or_stop(profile_file, profile_path);
        FreeReader profile_in(profile_file, profile_path);
        for (int h = 0; h < 3; ++h) {
            profile_in.skip_line_or_stop();
        }
        std::ifstream upstream_file;
        open_input_or_stop(upstream_file, upstream_path);
        FreeReader upstream_in(upstream_file, upstream_path);
        upstream_in.skip_line_or_stop();
        FreeReader structure_in(structure_file, structure_path);

        int32_t j = 1;
        for (;; ++j) {
            // The protein ends at the first line that cannot be read. The end of a file is the
            // usual end; a line that does not read is named on standard error, so that a damaged
            // file does not pass unnoticed.
            const FreeReader* failed = nullptr;
            const auto profile_read = [&] {
                return profile_in.read(ignored, aa2, std::span<double>(profile)) == ReadStatus::ok;
            };
            const auto upstream_read = [&] {
                return upstream_in.read(ignored_number, aa3, ignored,
                                        std::span<double>(upstream)) == ReadStatus::ok;
            };
            if (loaded.has_structure) {
                if (structure_in.read(ignored, aa1, ignored, ssc) != ReadStatus::ok) {
                    failed = &structure_in;
                } else if (!profile_read()) {
                    failed = &profile_in;
                } else if (!upstream_read()) {
                    failed = &upstream_in;
                }
            } else {
                // Without a structure file the upstream file, one line per residue, ends the
                // protein: it is read first, so the lines that a profile file may hold after its
                // residues (a matrix program's closing statistics) are never read as a residue.
                if (!upstream_read()) {
                    failed = &upstream_in;
                } else if (!profile_read()) {
                    failed = &profile_in;
                }
            }
            if (failed != nullptr) {
                if (failed->last_status() == ReadStatus::bad_value) {
                    loaded.ended_by = failed->error_message();
                }
                if (!loaded.ended_by.empty() && options.warnings) {
                    std::cerr << options.program << ": warning: " << failed->error_message() << "; protein "
                              << name << " ends after " << (j - 1) << " residues\n";
                }
                break;
            }
            if (!loaded.has_structure) {
                aa1 = aa2;
            }
            ++sinout.n_residues;
            if (aa1 != aa2) {
                stop_run(mismatch_report("aa12 mismatch, aborting", j, sinout.n_residues, i,
                                         "aa1: ", aa1, "     aa2: ", aa2, name));
            }
            if (aa2 != aa3) {
                stop_run(mismatch_report("aa23 mismatch, aborting", j, sinout.n_residues, i,
                                         "aa2: ", aa2, "     aa3: ", aa3, name));
            }
            loaded.letters += aa1;
            filin.rows.emplace_back();
            FilinRow& row = filin.rows.back();
            if (loaded.has_structure) {
                encode_residue(row, aa1, profile, upstream[0], upstream[1], upstream[7], ssc);
            } else {
                // The features alone: any class letter encodes them; the class is then cleared.
                encode_residue(row, aa1, profile, upstream[0], upstream[1], upstream[7], 'C');
                row.class_targets = {};
                row.class_code = 0.0;
            }
        }
        append_window_bounds(edges, j - 1);
        loaded.residues = j - 1;
        std::cerr << residue_letter_warning(options.program, name, loaded.letters);
        proteins.push_back(std::move(loaded));
    }

    // A set with no proteins after it leaves its range end at the end of all residues, so the
    // later ranges are empty and well formed.
    if (sinout.n_train >= sinout.n_proteins) {
        sinout.train_residues = sinout.n_residues;
    }
    if (sinout.n_trainval >= sinout.n_proteins) {
        sinout.trainval_residues = sinout.n_residues;
    }

    const auto rows = static_cast<std::size_t>(sinout.n_residues);
    state.values.neurons.net_out.assign(rows, {});
    state.values.filout.votes.assign(rows, 0.0);
}

}  // namespace quorel
