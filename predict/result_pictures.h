// The pictures of a prediction's results: NAME.svg per protein (the sequence with a ruler, the
// predicted three-state cartoon, the confidence along the chain and, when the strand pairs are
// known, the pairs as arcs) and index.html, the page listing the proteins with their pictures.
// Static files that need no network: the SVG holds no script and no link, the page links only
// the pictures beside it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "predict/result_tables.h"
#include "predict/writers.h"

namespace predict {

// A pair of predicted strands: the first and last positions (1-based) of each strand and the
// direction.
struct StrandArc {
    int a_first = 0;
    int a_last = 0;
    int b_first = 0;
    int b_last = 0;
    bool parallel = false;
};

// Text made safe inside XML and HTML: & < > " ' escaped, control characters and bytes that
// are not UTF-8 replaced by "?".
std::string xml_text(const std::string& text);

// The picture of one protein. Residues run in rows of 80; each row shows the position ruler,
// the letters, the cartoon (a helix a cylinder `<rect class="helix">`, a strand an arrow
// `<g class="strand">`, one group per strand however many rows it spans, coil a thin line)
// and the confidence index as bars. `pairs` (nullptr: not predicted) adds a panel of the whole
// chain with one `<path class="pair parallel|antiparallel">` arc per pair, labelled.
std::string protein_svg(const ProteinPrediction& p, const ProteinOrigin& origin,
                        const std::vector<StrandArc>* pairs);

// The page of all proteins: a table (name, description, length, % H, E, C, mean confidence,
// profile) and each protein's picture NAME.svg below, as an <img>.
std::string index_html(const std::vector<ProteinPrediction>& results,
                       const std::map<std::string, ProteinOrigin>& origins);

// What the page shows of a protein in its table: all a run that writes its results as it goes
// keeps of each protein for the page.
struct ProteinSummary {
    std::string name;
    ProteinOrigin origin;
    std::size_t length = 0;
    ClassShares shares;
};
ProteinSummary summary_of(const ProteinPrediction& p, const ProteinOrigin& origin);
std::string index_html(const std::vector<ProteinSummary>& proteins);

// Names of the page and of a protein's picture in the output folder.
inline constexpr const char* kIndexPage = "index.html";
std::string picture_name(const std::string& name);

}  // namespace predict
