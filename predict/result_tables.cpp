#include "predict/result_tables.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace predict {

namespace {

using Json = nlohmann::ordered_json;

// A number as the table writes it: rounded to `digits` decimals; null when not known.
Json rounded(double value, int digits) {
    if (!std::isfinite(value)) {
        return nullptr;
    }
    // The table's own text read back, so that both round alike.
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    const double r = std::strtod(text, nullptr);
    return r == 0.0 ? 0.0 : r;  // no "-0.0"
}

// A document's text as the tables write it: on one line, bytes that are not UTF-8 replaced.
std::string dumped(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A pair's score in the shortest form that reads back to the same 32-bit float.
std::string score_text(float score) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, score);
    return std::string(text, result.ptr);
}

// The score as a JSON number that is written in the same digits.
Json score_json(float score) {
    return std::strtod(score_text(score).c_str(), nullptr);
}

}  // namespace

std::string table_field(std::string_view text) {
    const bool quoted = text.find_first_of("\t\"\r\n") != std::string_view::npos ||
                        (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quoted) {
        return std::string(text);
    }
    std::string field = "\"";
    for (const char c : text) {
        field += c;
        if (c == '"') {
            field += '"';
        }
    }
    return field + "\"";
}

ClassShares class_shares(const ProteinPrediction& p) {
    ClassShares shares;
    const double n = static_cast<double>(p.filter.size());
    if (n == 0.0) {
        shares.mean_confidence = std::numeric_limits<double>::quiet_NaN();
        return shares;
    }
    for (const char c : p.filter) {
        (c == 'H' ? shares.h : c == 'E' ? shares.e : shares.c) += 100.0 / n;
    }
    if (p.confidence.empty()) {
        shares.mean_confidence = std::numeric_limits<double>::quiet_NaN();
    } else {
        double sum = 0.0;
        for (const int value : p.confidence) {
            sum += value;
        }
        shares.mean_confidence = sum / static_cast<double>(p.confidence.size());
    }
    return shares;
}

std::string predictions_json_head(const std::string& made_by, bool states) {
    Json document = Json::object();
    if (!made_by.empty()) {
        std::string line = made_by.rfind("# ", 0) == 0 ? made_by.substr(2) : made_by;
        while (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        document["made_by"] = line;
    }
    document["columns"] = {"position", "letter", "main", "filter", "filter_E", "filter_C",
                           "filter_H", "observed", "ss", "p_H", "p_E", "p_C", "confidence",
                           "phi", "psi", "rsa"};
    if (states) {
        for (const std::string& name : state_columns()) {
            document["columns"].push_back(name);
        }
    }
    document["proteins"] = Json::array();
    const std::string text = dumped(document);  // ends in "[]}"
    return text.substr(0, text.size() - 2);
}

std::string protein_json_text(const ProteinPrediction& p, const ProteinOrigin& origin,
                              const std::vector<AcceptedPair>* pairs) {
    const ClassShares shares = class_shares(p);
    Json protein = Json::object();
    protein["name"] = p.name;
    protein["original_name"] = origin.original_name;
    protein["description"] = origin.description;
    protein["profile"] = origin.profile;
    protein["length"] = p.letters.size();
    protein["sequence"] = p.letters;
    protein["predicted"] = p.filter;
    protein["observed"] = p.observed.empty() ? Json(nullptr) : Json(p.observed);
    protein["percent"] = {{"H", rounded(shares.h, 1)},
                          {"E", rounded(shares.e, 1)},
                          {"C", rounded(shares.c, 1)}};
    protein["mean_confidence"] = rounded(shares.mean_confidence, 2);
    Json residues = Json::array();
    for (std::size_t i = 0; i < p.letters.size(); ++i) {
        const auto& out = p.filter_outputs[i];
        Json r = Json::object();
        r["position"] = i + 1;
        r["letter"] = std::string(1, p.letters[i]);
        r["main"] = std::string(1, p.main[i]);
        r["filter"] = std::string(1, p.filter[i]);
        r["filter_E"] = rounded(out[0], 6);
        r["filter_C"] = rounded(out[1], 6);
        r["filter_H"] = rounded(out[2], 6);
        r["observed"] = p.observed.empty() ? Json(nullptr) : Json(std::string(1, p.observed[i]));
        r["ss"] = std::string(1, p.filter[i]);
        const bool probable = i < p.probabilities.size();
        r["p_H"] = probable ? rounded(p.probabilities[i][0], 4) : Json(nullptr);
        r["p_E"] = probable ? rounded(p.probabilities[i][1], 4) : Json(nullptr);
        r["p_C"] = probable ? rounded(p.probabilities[i][2], 4) : Json(nullptr);
        r["confidence"] = i < p.confidence.size() ? Json(p.confidence[i]) : Json(nullptr);
        const bool known = i < p.upstream.size();
        r["phi"] = known ? rounded(p.upstream[i][0], 1) : Json(nullptr);
        r["psi"] = known ? rounded(p.upstream[i][1], 1) : Json(nullptr);
        r["rsa"] = known ? rounded(p.upstream[i][2], 3) : Json(nullptr);
        if (!p.states.empty()) {
            const bool given = i < p.states.size();
            r["ss8"] = given ? Json(std::string(1, state_of(p.states[i]))) : Json(nullptr);
            for (std::size_t k = 0; k < 8; ++k) {
                r[std::string("p8_") + kStateLetters[k]] =
                    given ? rounded(p.states[i][k], 4) : Json(nullptr);
            }
        }
        residues.push_back(std::move(r));
    }
    protein["residues"] = std::move(residues);
    if (pairs != nullptr) {
        Json list = Json::array();
        for (std::size_t k = 0; k < pairs->size(); ++k) {
            const AcceptedPair& pair = (*pairs)[k];
            Json aligned = Json::array();
            for (const AlignedResidues& residues_faced : pair.aligned) {
                aligned.push_back({residues_faced.a, residues_faced.b});
            }
            Json item = Json::object();
            item["pair"] = k + 1;
            item["strand_a"] = {{"first", pair.a.first}, {"last", pair.a.last}};
            item["strand_b"] = {{"first", pair.b.first}, {"last", pair.b.last}};
            item["direction"] = direction_name(pair);
            item["aligned"] = std::move(aligned);
            item["score"] = score_json(pair.score);
            list.push_back(std::move(item));
        }
        protein["pairs"] = std::move(list);
    }
    return dumped(protein);
}

const char* direction_name(const AcceptedPair& pair) {
    return pair.direction == 2 ? "parallel" : pair.direction == 1 ? "antiparallel" : "undetermined";
}

std::string pair_table_header() {
    return "name\tpair\tstrand_a\tstrand_b\tdirection\taligned\tscore\n";
}

std::string pair_table_rows(const std::string& name, const std::vector<AcceptedPair>& pairs) {
    std::string rows;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const AcceptedPair& pair = pairs[k];
        std::string aligned;
        for (const AlignedResidues& faced : pair.aligned) {
            if (!aligned.empty()) {
                aligned += ',';
            }
            aligned += std::to_string(faced.a);
            aligned += ':';
            aligned += std::to_string(faced.b);
        }
        rows += table_field(name) + "\t" + std::to_string(k + 1) + "\t" +
                std::to_string(pair.a.first) + "-" + std::to_string(pair.a.last) + "\t" +
                std::to_string(pair.b.first) + "-" + std::to_string(pair.b.last) + "\t" +
                direction_name(pair) + "\t" + aligned + "\t" + score_text(pair.score) + "\n";
    }
    return rows;
}

std::string predictions_json(const std::vector<ProteinPrediction>& results,
                             const std::map<std::string, ProteinOrigin>& origins,
                             const std::string& made_by) {
    std::string text =
        predictions_json_head(made_by, !results.empty() && !results.front().states.empty());
    for (std::size_t k = 0; k < results.size(); ++k) {
        if (k > 0) {
            text += ',';
        }
        text += protein_json_text(results[k], origin_of(results[k].name, origins));
    }
    return text + kPredictionsJsonTail;
}

}  // namespace predict
