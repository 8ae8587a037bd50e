#include "predict/writers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/freeformat.h"
#include "common/stop.h"
#include "quorel/measures.h"
#include "predict/result_tables.h"

namespace predict {

using secstruct::FreeLine;
using quorel::ClassMeasures;
using quorel::Confusion;
using quorel::Sov;
using quorel::class_index;

namespace {

std::string decimals(double value, int digits = 4) {
    if (std::isnan(value)) {
        return "-";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

std::string field(const std::string& text) {
    return table_field(text);
}

// The fields that follow a residue's outputs: the probabilities of H, E and C, the confidence
// index, phi, psi and the relative accessibility ("NA" when not known); in columns or
// separated by tabs, each field preceded by its separator.
std::string value_fields(const ProteinPrediction& p, std::size_t i, RowLayout layout) {
    const bool columns = layout == RowLayout::columns;
    std::string text;
    auto add = [&](double value, bool known, int width, int digits) {
        if (!known || !std::isfinite(value)) {
            text += columns ? std::string(static_cast<std::size_t>(width - 1), ' ') + "NA" : "\tNA";
            return;
        }
        char buffer[64];
        if (columns) {
            std::snprintf(buffer, sizeof buffer, " %*.*f", width, digits, value);
        } else {
            std::snprintf(buffer, sizeof buffer, "\t%.*f", digits, value);
        }
        text += buffer;
    };
    const bool probable = i < p.probabilities.size();
    for (std::size_t k = 0; k < 3; ++k) {
        add(probable ? p.probabilities[i][k] : 0.0, probable, 6, 4);
    }
    char buffer[32];
    if (i < p.confidence.size()) {
        std::snprintf(buffer, sizeof buffer, columns ? " %10d" : "\t%d", p.confidence[i]);
    } else {
        std::snprintf(buffer, sizeof buffer, columns ? " %10s" : "\t%s", "NA");
    }
    text += buffer;
    const bool known = i < p.upstream.size();
    add(known ? p.upstream[i][0] : 0.0, known, 7, 1);
    add(known ? p.upstream[i][1] : 0.0, known, 7, 1);
    add(known ? p.upstream[i][2] : 0.0, known, 6, 3);
    if (i < p.states.size()) {
        text += columns ? std::string(4, ' ') : std::string("\t");
        text += state_of(p.states[i]);
        for (const double probability : p.states[i]) {
            add(probability, true, 6, 4);
        }
    }
    return text;
}

// The header of the eight-state columns in the prediction file's widths ("" without them).
std::string state_header(const ProteinPrediction& p) {
    if (p.states.empty()) {
        return "";
    }
    std::string text;
    char column[16];
    for (const std::string& name : state_columns()) {
        std::snprintf(column, sizeof column, name == "ss8" ? " %4s" : " %6s", name.c_str());
        text += column;
    }
    return text;
}

std::string count_line(const std::string& label, int64_t value) {
    return FreeLine().text(label).integer(value).str() + "\n";
}

std::string real_line(const std::string& label, double value) {
    return FreeLine().text(label).real(value).str() + "\n";
}

}  // namespace

std::vector<std::string> state_columns() {
    std::vector<std::string> names{"ss8"};
    for (const char* letter = kStateLetters; *letter != '\0'; ++letter) {
        names.push_back(std::string("p8_") + *letter);
    }
    return names;
}

char state_of(const std::array<double, 8>& probabilities) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < probabilities.size(); ++k) {
        if (probabilities[k] > probabilities[best]) {
            best = k;
        }
    }
    return kStateLetters[best];
}

ProteinOrigin origin_of(const std::string& name,
                        const std::map<std::string, ProteinOrigin>& origins) {
    const auto found = origins.find(name);
    if (found != origins.end()) {
        return found->second;
    }
    ProteinOrigin origin;
    origin.original_name = name;
    origin.profile = "file";
    return origin;
}

std::string residue_row(const ProteinPrediction& p, std::size_t i, RowLayout layout) {
    const char* const format = layout == RowLayout::columns
                                   ? "%8zu %3c %5c %7c %10.6f %10.6f %10.6f %9c"
                                   : "%zu\t%c\t%c\t%c\t%.6f\t%.6f\t%.6f\t%c";
    const auto& out = p.filter_outputs[i];
    char row[160];
    std::snprintf(row, sizeof row, format, i + 1, p.letters[i], p.main[i], p.filter[i], out[0],
                  out[1], out[2], p.observed.empty() ? '-' : p.observed[i]);
    return row;
}


std::string prediction_text(const ProteinPrediction& p, const ProteinOrigin& origin) {
    std::string text;
    char line[256];
    text += "# quorel-predict: " + p.name + ", " + std::to_string(p.letters.size()) +
            " residues, observed classes " +
            (p.has_structure ? "from the structure file" : "unknown (no structure file)") +
            (origin.database.empty()
                 ? std::string()
                 : "; profile " + origin.profile + ", database " + origin.database) +
            "\n";
    std::snprintf(line, sizeof line,
                  "%-2s%6s %3s %5s %7s %10s %10s %10s %9s %6s %6s %6s %10s %7s %7s %6s", "#",
                  "pos", "aa", "main", "filter", "filter_E", "filter_C", "filter_H", "observed",
                  "p_H", "p_E", "p_C", "confidence", "phi", "psi", "rsa");
    text += line + state_header(p) + "\n";
    for (std::size_t i = 0; i < p.letters.size(); ++i) {
        text += residue_row(p, i, RowLayout::columns) + value_fields(p, i, RowLayout::columns) +
                "\n";
    }
    text += "# predicted " + p.filter + "\n";
    if (!p.observed.empty()) {
        text += "# observed  " + p.observed + "\n";
        Confusion main_table;
        Confusion filter_table;
        Sov sov;
        for (std::size_t i = 0; i < p.observed.size(); ++i) {
            main_table.add(p.observed[i], p.main[i]);
            filter_table.add(p.observed[i], p.filter[i]);
        }
        sov.add_chain(p.observed, p.filter);
        text += "# Q3 main " + decimals(q3(main_table)) + "  Q3 filter " +
                decimals(q3(filter_table)) + "  SOV filter " + decimals(sov.overall()) + "\n";
    }
    return text;
}

bool read_prediction_text(const std::string& text, const std::string& name, ProteinPrediction& p,
                          ProteinOrigin& origin) {
    std::istringstream in(text);
    std::string line;
    const std::string head = "# quorel-predict: " + name + ", ";
    if (!std::getline(in, line) || line.rfind(head, 0) != 0) {
        return false;
    }
    const std::size_t profile = line.find("; profile ");
    const std::size_t database =
        profile == std::string::npos ? profile : line.find(", database ", profile);
    if (database == std::string::npos) {
        return false;
    }
    p = ProteinPrediction();
    p.name = name;
    origin.profile = line.substr(profile + 10, database - profile - 10);
    origin.database = line.substr(database + 11);
    std::getline(in, line);  // the column header
    // A value the file shows, NaN for "NA".
    auto number = [](const std::string& field) {
        return field == "NA" ? std::nan("") : std::strtod(field.c_str(), nullptr);
    };
    bool confidence_known = true;
    while (std::getline(in, line) && line.rfind("# predicted ", 0) != 0) {
        std::istringstream row(line);
        std::string f[15];
        for (std::string& field : f) {
            if (!(row >> field)) {
                return false;
            }
        }
        if (f[1].size() != 1 || f[2].size() != 1 || f[3].size() != 1) {
            return false;
        }
        p.letters += f[1];
        p.main += f[2];
        p.filter += f[3];
        p.filter_outputs.push_back({number(f[4]), number(f[5]), number(f[6])});
        p.probabilities.push_back({number(f[8]), number(f[9]), number(f[10])});
        confidence_known = confidence_known && f[11] != "NA";
        p.confidence.push_back(confidence_known ? std::atoi(f[11].c_str()) : 0);
        p.upstream.push_back({number(f[12]), number(f[13]), number(f[14])});
        // The eight states' columns of a run with the whole-chain network: its class, then its
        // eight probabilities.
        std::string state;
        if (row >> state) {
            std::array<double, 8> values{};
            for (double& value : values) {
                std::string field;
                if (!(row >> field)) {
                    return false;
                }
                value = number(field);
            }
            p.states.push_back(values);
        }
    }
    if (!confidence_known) {
        p.confidence.clear();
    }
    // Whole only when what was read is written again as it stands.
    return prediction_text(p, origin) == text;
}

// Every residue of every protein, one line each, with a header line (for pandas or R).
void make_output_folder(const std::string& dir) {
    std::error_code error;
    if (dir.empty() || std::filesystem::is_directory(dir, error)) {
        return;
    }
    std::filesystem::create_directory(dir, error);
    if (error) {
        secstruct::stop_run("write error: output folder " + dir + " could not be made: " +
                            error.message() + "\n");
    }
}

std::string residue_table_header(bool states) {
    std::string text =
        "name\toriginal_name\tposition\tletter\tmain\tfilter\tfilter_E\tfilter_C\tfilter_H\t"
        "observed\tprofile\tss\tp_H\tp_E\tp_C\tconfidence\tphi\tpsi\trsa";
    if (states) {
        for (const std::string& name : state_columns()) {
            text += "\t" + name;
        }
    }
    return text + "\n";
}

std::string residue_table_text(const std::vector<ProteinPrediction>& results,
                               const std::map<std::string, ProteinOrigin>& origins,
                               bool with_header) {
    // The eight-state columns when the run's upstream predictor gave them (all its proteins).
    std::string text = with_header ? residue_table_header(!results.empty() &&
                                                          !results.front().states.empty())
                                   : "";
    for (const ProteinPrediction& p : results) {
        const ProteinOrigin origin = origin_of(p.name, origins);
        const std::string head = field(p.name) + "\t" + field(origin.original_name) + "\t";
        for (std::size_t i = 0; i < p.letters.size(); ++i) {
            text += head + residue_row(p, i, RowLayout::tabs) + "\t" + field(origin.profile) +
                    "\t" + p.filter[i] + value_fields(p, i, RowLayout::tabs) + "\n";
        }
    }
    return text;
}

// The filter network's classes of each protein: ">name description", then the string in lines
// of the protein's line length.
std::string strings_text(const std::vector<ProteinPrediction>& results,
                         const std::map<std::string, ProteinOrigin>& origins) {
    std::string text;
    for (const ProteinPrediction& p : results) {
        const ProteinOrigin origin = origin_of(p.name, origins);
        text += ">" + origin.original_name +
                (origin.description.empty() ? "" : " " + origin.description) + "\n";
        const std::size_t width = origin.wrap == 0 ? p.filter.size() : origin.wrap;
        for (std::size_t at = 0; at < p.filter.size(); at += width) {
            text += p.filter.substr(at, width) + "\n";
        }
    }
    return text;
}

void PredictedCounts::add(const ProteinPrediction& p) {
    ++proteins;
    residues += static_cast<int64_t>(p.letters.size());
    for (const char c : p.filter) {
        ++classes[c == 'H' ? 0 : c == 'E' ? 1 : 2];
    }
}

std::string run_summary_text(const PredictedCounts& counts, const RunFacts& facts) {
    const int64_t residues = counts.residues;
    auto share = [&](int k) {
        return residues == 0 ? std::string("0.0")
                             : decimals(100.0 * static_cast<double>(counts.classes[k]) /
                                            static_cast<double>(residues),
                                        1);
    };
    char line[512];
    std::string text;
    std::snprintf(line, sizeof line, "proteins   %lld predicted, %lld residues\n",
                  static_cast<long long>(counts.proteins), static_cast<long long>(residues));
    text += line;
    text += "predicted  H " + share(0) + " %, E " + share(1) + " %, C " + share(2) + " %\n";
    std::snprintf(line, sizeof line, "no hit     %lld %s (a profile from the sequence alone)\n",
                  static_cast<long long>(facts.no_hits), facts.no_hits == 1 ? "record" : "records");
    text += line;
    if (facts.not_predicted > 0) {
        std::snprintf(line, sizeof line, "left out   %lld %s (named on standard error)\n",
                      static_cast<long long>(facts.not_predicted),
                      facts.not_predicted == 1 ? "record" : "records");
        text += line;
    }
    text += "time       " + decimals(facts.seconds, 1) + " s\n";
    text += "results    " + facts.folder + "index.html (open it in a browser: a picture of each "
            "protein); every residue in " + facts.folder + facts.table + "\n";
    return text;
}

namespace {

// The accuracy of a list's predictions over the residues of known class, as both summaries
// give it.
struct Accuracy {
    Confusion main_table;
    Confusion filter_table;
    Sov sov;
    int64_t proteins = 0;
    int64_t residues = 0;
    int64_t known_proteins = 0;
};

Accuracy accuracy_of(const std::vector<ProteinPrediction>& results) {
    Accuracy a;
    a.proteins = static_cast<int64_t>(results.size());
    for (const ProteinPrediction& p : results) {
        a.residues += static_cast<int64_t>(p.letters.size());
        if (p.observed.empty()) {
            continue;
        }
        ++a.known_proteins;
        for (std::size_t i = 0; i < p.observed.size(); ++i) {
            a.main_table.add(p.observed[i], p.main[i]);
            a.filter_table.add(p.observed[i], p.filter[i]);
        }
        a.sov.add_chain(p.observed, p.filter);
    }
    return a;
}

// A measure in JSON: every digit of the double, null when not defined.
std::string json_measure(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

}  // namespace

std::string summary_text(const std::vector<ProteinPrediction>& results) {
    const Accuracy a = accuracy_of(results);
    std::string text;
    text += count_line("proteins                      ", a.proteins);
    text += count_line("residues                      ", a.residues);
    text += count_line("proteins with a structure file", a.known_proteins);
    text += count_line("residues of known class       ", a.filter_table.total());
    if (a.filter_table.total() == 0) {
        text += FreeLine().text("no residue of known class: no accuracy").str() + "\n";
        return text;
    }
    text += real_line("Q3 main                       ", q3(a.main_table));
    text += real_line("Q3 filter                     ", q3(a.filter_table));
    text += real_line("SOV filter                    ", a.sov.overall());
    text += FreeLine().text("filter network, per class:").str() + "\n";
    char line[256];
    std::snprintf(line, sizeof line, " %5s %9s %10s %7s %7s %7s %7s\n", "class", "observed",
                  "predicted", "found", "right", "MCC", "SOV");
    text += line;
    for (const char letter : {'H', 'E', 'C'}) {
        const int k = class_index(letter);
        const ClassMeasures m = class_measures(a.filter_table, k);
        std::snprintf(line, sizeof line, " %5c %9lld %10lld %7s %7s %7s %7s\n", letter,
                      static_cast<long long>(m.observed), static_cast<long long>(m.predicted),
                      decimals(m.found).c_str(), decimals(m.precise).c_str(),
                      decimals(m.mcc).c_str(), decimals(a.sov.of_class(k)).c_str());
        text += line;
    }
    return text;
}

std::string summary_json(const std::vector<ProteinPrediction>& results) {
    const Accuracy a = accuracy_of(results);
    const bool known = a.filter_table.total() > 0;
    const double none = std::nan("");
    std::string text = "{\"proteins\": " + std::to_string(a.proteins) +
                       ", \"residues\": " + std::to_string(a.residues) +
                       ", \"proteins_with_structure\": " + std::to_string(a.known_proteins) +
                       ", \"residues_of_known_class\": " +
                       std::to_string(a.filter_table.total()) + ",\n";
    text += " \"q3_main\": " + json_measure(known ? q3(a.main_table) : none) +
            ", \"q3_filter\": " + json_measure(known ? q3(a.filter_table) : none) +
            ", \"sov_filter\": " + json_measure(known ? a.sov.overall() : none) +
            ",\n \"filter_classes\": {";
    const char* separator = "";
    for (const char letter : {'H', 'E', 'C'}) {
        const int k = class_index(letter);
        const ClassMeasures m = class_measures(a.filter_table, k);
        text += std::string(separator) + "\n  \"" + letter + "\": {\"observed\": " +
                std::to_string(m.observed) + ", \"predicted\": " + std::to_string(m.predicted) +
                ", \"found\": " + json_measure(known ? m.found : none) +
                ", \"right\": " + json_measure(known ? m.precise : none) +
                ", \"mcc\": " + json_measure(known ? m.mcc : none) +
                ", \"sov\": " + json_measure(known ? a.sov.of_class(k) : none) + "}";
        separator = ",";
    }
    text += "}}\n";
    return text;
}

}  // namespace predict
