#include "predict/result_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "predict/result_tables.h"

namespace predict {

namespace {

constexpr int kPerRow = 80;      // residues a row
constexpr double kCell = 9.0;    // width of a residue
constexpr double kLeft = 56.0;   // room for the row's first position
constexpr double kTop = 64.0;    // room for the title and the legend
constexpr double kRowHeight = 92.0;
constexpr double kWidth = kLeft + kPerRow * kCell + 24.0;
constexpr const char* kHelixColour = "#d8413a";
constexpr const char* kStrandColour = "#e6ac00";
constexpr const char* kCoilColour = "#8c8c8c";
constexpr const char* kConfidenceColour = "#4a6fa5";
constexpr const char* kParallelColour = "#1f77b4";
constexpr const char* kAntiparallelColour = "#8e44ad";

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    char buffer[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

// Runs of one letter in [from, to): (first, last) 0-based.
std::vector<std::pair<int, int>> runs_of(const std::string& s, char letter, int from, int to) {
    std::vector<std::pair<int, int>> runs;
    for (int i = from; i < to; ++i) {
        if (s[static_cast<std::size_t>(i)] != letter) {
            continue;
        }
        int j = i;
        while (j + 1 < to && s[static_cast<std::size_t>(j + 1)] == letter) {
            ++j;
        }
        runs.emplace_back(i, j);
        i = j;
    }
    return runs;
}

// An arrow from x0 to x1 centred on y; with a head when `head`, else a plain bar.
std::string arrow(double x0, double x1, double y, double body, double head_width, bool head,
                  const char* colour) {
    const double h = std::min(6.0, (x1 - x0) * 0.6);
    if (!head) {
        return format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>",
                      x0, y - body / 2, x1 - x0, body, colour);
    }
    return format("<polygon points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f "
                  "%.1f,%.1f\" fill=\"%s\"/>",
                  x0, y - body / 2, x1 - h, y - body / 2, x1 - h, y - head_width / 2, x1, y,
                  x1 - h, y + head_width / 2, x1 - h, y + body / 2, x0, y + body / 2, colour);
}

std::string title_of(const ProteinPrediction& p, const ProteinOrigin& origin) {
    std::string title = origin.original_name.empty() ? p.name : origin.original_name;
    if (!origin.description.empty()) {
        title += "  " + origin.description;
    }
    return title;
}

std::string percent(double value) {
    return format("%.1f", value);
}

}  // namespace

std::string xml_text(const std::string& text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '\'') {
            out += "&#39;";
        } else if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A UTF-8 sequence is kept whole; any other byte becomes "?".
            const std::size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            bool valid = length > 0 && k + length <= text.size();
            for (std::size_t j = 1; valid && j < length; ++j) {
                valid = (static_cast<unsigned char>(text[k + j]) & 0xC0) == 0x80;
            }
            if (valid) {
                out.append(text, k, length);
                k += length - 1;
            } else {
                out += '?';
            }
        }
    }
    return out;
}

std::string picture_name(const std::string& name) {
    return name + ".svg";
}

std::string protein_svg(const ProteinPrediction& p, const ProteinOrigin& origin,
                        const std::vector<StrandArc>* pairs) {
    const int n = static_cast<int>(p.filter.size());
    const int rows = std::max(1, (n + kPerRow - 1) / kPerRow);
    const double pairs_top = kTop + rows * kRowHeight + 8.0;
    const double pairs_height = pairs != nullptr ? 190.0 : 0.0;
    const double height = pairs_top + pairs_height + 8.0;
    const ClassShares shares = class_shares(p);
    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                  "viewBox=\"0 0 %.0f %.0f\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n",
                  kWidth, height, kWidth, height);
    svg += "<title>" + xml_text(title_of(p, origin)) + ": predicted secondary structure</title>\n";
    svg += format("<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", kWidth, height);
    svg += format("<text x=\"12\" y=\"20\" font-size=\"14\" font-weight=\"bold\">%s</text>\n",
                  xml_text(title_of(p, origin)).c_str());
    std::string facts = std::to_string(n) + " residues   H " + percent(shares.h) + "%   E " +
                        percent(shares.e) + "%   C " + percent(shares.c) + "%";
    if (!std::isnan(shares.mean_confidence)) {
        facts += format("   mean confidence %.1f of 9", shares.mean_confidence);
    }
    svg += "<text x=\"12\" y=\"38\" font-size=\"11\">" + xml_text(facts) + "</text>\n";
    // The legend.
    svg += "<g class=\"legend\" font-size=\"10\">";
    svg += format("<rect x=\"12\" y=\"46\" width=\"18\" height=\"9\" rx=\"4\" fill=\"%s\"/>"
                  "<text x=\"34\" y=\"54\">helix (H)</text>",
                  kHelixColour);
    svg += arrow(96, 116, 50.5, 5, 10, true, kStrandColour);
    svg += "<text x=\"120\" y=\"54\">strand (E)</text>";
    svg += format("<line x1=\"184\" y1=\"50.5\" x2=\"204\" y2=\"50.5\" stroke=\"%s\" "
                  "stroke-width=\"2\"/><text x=\"208\" y=\"54\">coil (C)</text>",
                  kCoilColour);
    svg += format("<rect x=\"264\" y=\"46\" width=\"6\" height=\"9\" fill=\"%s\"/>"
                  "<text x=\"274\" y=\"54\">confidence 0-9</text>",
                  kConfidenceColour);
    if (!p.states.empty()) {
        svg += "<text x=\"364\" y=\"54\">ss8: the eight DSSP states (H G I E B T S C)</text>";
    }
    svg += "</g>\n";

    // Rows: ruler, letters, cartoon, the eight states (when given), confidence.
    for (int row = 0; row < rows; ++row) {
        const int from = row * kPerRow;
        const int to = std::min(n, from + kPerRow);
        const double y = kTop + row * kRowHeight;
        auto x_of = [&](int i) { return kLeft + (i - from) * kCell; };
        svg += "<g class=\"row\">\n";
        // Ruler: a tick every 10 positions, numbered.
        svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#bbbbbb\"/>",
                      x_of(from), y + 14, x_of(to), y + 14);
        for (int i = from; i < to; ++i) {
            if ((i + 1) % 10 == 0 || i == 0) {
                const double x = x_of(i) + kCell / 2;
                svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
                              "stroke=\"#888888\"/><text x=\"%.1f\" y=\"%.1f\" font-size=\"9\" "
                              "text-anchor=\"middle\" fill=\"#555555\">%d</text>",
                              x, y + 10, x, y + 14, x, y + 8, i + 1);
            }
        }
        svg += "\n";
        // The row's first position, and the letters.
        svg += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" text-anchor=\"end\" "
                      "fill=\"#555555\">%d</text>",
                      kLeft - 8, y + 26, from + 1);
        svg += "<g class=\"letters\" font-size=\"10\" text-anchor=\"middle\" "
               "font-family=\"DejaVu Sans Mono, Courier New, monospace\">";
        for (int i = from; i < to; ++i) {
            svg += format("<text x=\"%.1f\" y=\"%.1f\">%s</text>", x_of(i) + kCell / 2, y + 27,
                          xml_text(std::string(1, p.letters[static_cast<std::size_t>(i)])).c_str());
        }
        svg += "</g>\n";
        // The cartoon: coil under everything, then helices and strands.
        const double yc = y + 42;
        svg += format("<line class=\"coil\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
                      "stroke=\"%s\" stroke-width=\"2\"/>",
                      x_of(from), yc, x_of(to), yc, kCoilColour);
        for (const auto& [first, last] : runs_of(p.filter, 'H', from, to)) {
            svg += format("<rect class=\"helix\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
                          "height=\"16\" rx=\"6\" fill=\"%s\"><title>helix %d-%d</title></rect>",
                          x_of(first) + 0.5, yc - 8, (last - first + 1) * kCell - 1, kHelixColour,
                          first + 1, last + 1);
        }
        svg += "\n";
        // The whole-chain network's most likely of the eight states, a small letter a residue
        // between the cartoon and the confidence bars.
        if (!p.states.empty()) {
            svg += "<g class=\"ss8\" font-size=\"8\" text-anchor=\"middle\" fill=\"#555555\" "
                   "font-family=\"DejaVu Sans Mono, Courier New, monospace\">";
            for (int i = from; i < to; ++i) {
                svg += format("<text x=\"%.1f\" y=\"%.1f\">%c</text>", x_of(i) + kCell / 2,
                              y + 58, state_of(p.states[static_cast<std::size_t>(i)]));
            }
            svg += "</g>\n";
            if (row == 0) {
                svg += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"8\" "
                              "text-anchor=\"end\" fill=\"#555555\">ss8</text>",
                              kLeft - 8, y + 58);
            }
        }
        // Confidence: one bar a residue, 0-9 scaled to 20 px.
        if (!p.confidence.empty()) {
            svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
                          "stroke=\"#dddddd\"/>",
                          x_of(from), y + 80, x_of(to), y + 80);
            svg += "<g class=\"confidence\">";
            for (int i = from; i < to; ++i) {
                const double h = 20.0 * p.confidence[static_cast<std::size_t>(i)] / 9.0;
                svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                              "fill=\"%s\"/>",
                              x_of(i) + 1, y + 80 - h, kCell - 2, h, kConfidenceColour);
            }
            svg += "</g>\n";
        }
        if (row == 0 && !p.confidence.empty()) {
            svg += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"9\" text-anchor=\"end\" "
                          "fill=\"#555555\">conf.</text>",
                          kLeft - 8, y + 80);
        }
        svg += "</g>\n";
    }
    // Strands: one group each, an arrow head on the piece holding its last residue.
    for (const auto& [first, last] : runs_of(p.filter, 'E', 0, n)) {
        svg += format("<g class=\"strand\"><title>strand %d-%d</title>", first + 1, last + 1);
        for (int from = first; from <= last;) {
            const int row = from / kPerRow;
            const int to = std::min(last, (row + 1) * kPerRow - 1);
            const double x0 = kLeft + (from - row * kPerRow) * kCell;
            const double x1 = kLeft + (to + 1 - row * kPerRow) * kCell;
            svg += arrow(x0 + 0.5, x1 - 0.5, kTop + row * kRowHeight + 42, 8, 16, to == last,
                         kStrandColour);
            from = to + 1;
        }
        svg += "</g>\n";
    }
    if (pairs != nullptr) {
        // The whole chain on one line, the strands on it and an arc above for each pair.
        const double span = kPerRow * kCell;
        const double scale = span / std::max(n, 1);
        const double yl = pairs_top + pairs_height - 28;
        auto x_at = [&](double position) { return kLeft + (position - 1) * scale; };
        svg += "<g class=\"pairs\">\n";
        svg += format("<text x=\"12\" y=\"%.1f\" font-size=\"12\" font-weight=\"bold\">"
                      "strand pairs (%zu): arcs join paired strands</text>\n",
                      pairs_top + 12, pairs->size());
        svg += format("<g font-size=\"10\"><line x1=\"300\" y1=\"%.1f\" x2=\"320\" y2=\"%.1f\" "
                      "stroke=\"%s\" stroke-width=\"2\"/><text x=\"324\" y=\"%.1f\">parallel</text>"
                      "<line x1=\"390\" y1=\"%.1f\" x2=\"410\" y2=\"%.1f\" stroke=\"%s\" "
                      "stroke-width=\"2\" stroke-dasharray=\"5,3\"/><text x=\"414\" y=\"%.1f\">"
                      "antiparallel</text></g>\n",
                      pairs_top + 8, pairs_top + 8, kParallelColour, pairs_top + 12,
                      pairs_top + 8, pairs_top + 8, kAntiparallelColour, pairs_top + 12);
        svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                      "stroke-width=\"2\"/>",
                      x_at(1), yl, x_at(n + 1), yl, kCoilColour);
        for (const auto& [first, last] : runs_of(p.filter, 'E', 0, n)) {
            svg += arrow(x_at(first + 1), std::max(x_at(last + 2), x_at(first + 1) + 4), yl, 6,
                         11, true, kStrandColour);
        }
        for (const auto& [first, last] : runs_of(p.filter, 'H', 0, n)) {
            svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"10\" rx=\"3\" "
                          "fill=\"%s\"/>",
                          x_at(first + 1), yl - 5, std::max((last - first + 1) * scale, 2.0),
                          kHelixColour);
        }
        svg += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"9\" fill=\"#555555\">1</text>"
                      "<text x=\"%.1f\" y=\"%.1f\" font-size=\"9\" fill=\"#555555\" "
                      "text-anchor=\"end\">%d</text>\n",
                      x_at(1), yl + 18, x_at(n + 1), yl + 18, n);
        const double max_height = pairs_height - 56;
        for (const StrandArc& pair : *pairs) {
            const double xa = x_at((pair.a_first + pair.a_last + 1) / 2.0);
            const double xb = x_at((pair.b_first + pair.b_last + 1) / 2.0);
            const double x0 = std::min(xa, xb);
            const double x1 = std::max(xa, xb);
            const double rx = std::max((x1 - x0) / 2, 1.0);
            const double ry = std::min(max_height, 14.0 + rx * 0.8);
            const char* kind = pair.parallel ? "parallel" : "antiparallel";
            svg += format("<path class=\"pair %s\" d=\"M %.1f %.1f A %.1f %.1f 0 0 1 %.1f %.1f\" "
                          "fill=\"none\" stroke=\"%s\" stroke-width=\"1.6\"%s>"
                          "<title>%s: %d-%d with %d-%d</title></path>",
                          kind, x0, yl - 6, rx, ry, x1, yl - 6,
                          pair.parallel ? kParallelColour : kAntiparallelColour,
                          pair.parallel ? "" : " stroke-dasharray=\"5,3\"", kind, pair.a_first,
                          pair.a_last, pair.b_first, pair.b_last);
            svg += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"9\" text-anchor=\"middle\" "
                          "fill=\"%s\">%s</text>\n",
                          (x0 + x1) / 2, yl - 8 - ry, 
                          pair.parallel ? kParallelColour : kAntiparallelColour,
                          kind);
        }
        if (pairs->empty()) {
            svg += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" fill=\"#555555\">"
                          "no strand pairs predicted</text>\n",
                          kLeft, yl - 40);
        }
        svg += "</g>\n";
    }
    svg += "</svg>\n";
    return svg;
}

ProteinSummary summary_of(const ProteinPrediction& p, const ProteinOrigin& origin) {
    return {p.name, origin, p.letters.size(), class_shares(p)};
}

std::string index_html(const std::vector<ProteinPrediction>& results,
                       const std::map<std::string, ProteinOrigin>& origins) {
    std::vector<ProteinSummary> proteins;
    for (const ProteinPrediction& p : results) {
        proteins.push_back(summary_of(p, origin_of(p.name, origins)));
    }
    return index_html(proteins);
}

std::string index_html(const std::vector<ProteinSummary>& results) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Predicted secondary structure</title>\n<style>\n"
        "body { font-family: sans-serif; margin: 1.5em; }\n"
        "table { border-collapse: collapse; }\n"
        "th, td { border-bottom: 1px solid #ddd; padding: 3px 8px; text-align: left; }\n"
        "td.n { text-align: right; }\n"
        "img { max-width: 100%; border: 1px solid #eee; }\n"
        "</style>\n</head>\n<body>\n<h1>Predicted secondary structure</h1>\n";
    html += "<p>" + std::to_string(results.size()) +
            (results.size() == 1 ? " protein" : " proteins") +
            ". H helix, E strand, C coil; confidence 0 (low) to 9 (high). Every residue: "
            "<a href=\"predictions.tsv\">predictions.tsv</a>.</p>\n";
    html += "<table>\n<tr><th>protein</th><th>description</th><th>length</th><th>% H</th>"
            "<th>% E</th><th>% C</th><th>mean confidence</th><th>profile</th></tr>\n";
    for (const ProteinSummary& p : results) {
        const ProteinOrigin& origin = p.origin;
        const ClassShares& shares = p.shares;
        html += "<tr><td><a href=\"#" + xml_text(p.name) + "\">" +
                xml_text(origin.original_name) + "</a></td><td>" +
                xml_text(origin.description) + "</td><td class=\"n\">" +
                std::to_string(p.length) + "</td><td class=\"n\">" + percent(shares.h) +
                "</td><td class=\"n\">" + percent(shares.e) + "</td><td class=\"n\">" +
                percent(shares.c) + "</td><td class=\"n\">" +
                (std::isnan(shares.mean_confidence) ? std::string("-")
                                                    : format("%.1f", shares.mean_confidence)) +
                "</td><td>" + xml_text(origin.profile) + "</td></tr>\n";
    }
    html += "</table>\n";
    for (const ProteinSummary& p : results) {
        const ProteinOrigin& origin = p.origin;
        html += "<h2 id=\"" + xml_text(p.name) + "\">" + xml_text(origin.original_name) +
                "</h2>\n<p><img src=\"" + xml_text(picture_name(p.name)) + "\" alt=\"" +
                xml_text(origin.original_name) + ": predicted secondary structure\"></p>\n";
    }
    html += "</body>\n</html>\n";
    return html;
}

}  // namespace predict
