#include "predict/class_probabilities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/stop.h"

namespace predict {

std::string calibration_text(const Calibration& calibration, const std::string& comment) {
    char line[64];
    std::snprintf(line, sizeof line, "temperature %.6g\n", calibration.temperature);
    std::string text;
    std::istringstream lines(comment);
    for (std::string part; std::getline(lines, part);) {
        text += "# " + part + "\n";
    }
    return text + line;
}

Calibration read_calibration(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    Calibration calibration;
    calibration.source = path;
    bool found = false;
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string key;
        std::string value;
        std::string rest;
        words >> key >> value >> rest;
        char* end = nullptr;
        const double number_read = std::strtod(value.c_str(), &end);
        if (key != "temperature" || value.empty() || *end != '\0' || !rest.empty() ||
            !std::isfinite(number_read) || !(number_read > 0.0)) {
            secstruct::stop_run("read error: file " + path + ", line " + std::to_string(number) +
                                ": \"temperature X\" expected, X a number above 0\n");
        }
        calibration.temperature = number_read;
        found = true;
    }
    if (!found) {
        secstruct::stop_run("read error: file " + path + " holds no \"temperature X\" line\n");
    }
    return calibration;
}

std::array<double, 3> class_probabilities(const std::array<double, quorel::kOutputs>& outputs,
                                          const Calibration& calibration) {
    // Outputs E, C, H -> H, E, C; shifted by the largest so that exp never overflows.
    const std::array<double, 3> hec{outputs[2], outputs[0], outputs[1]};
    const double top = std::max({hec[0], hec[1], hec[2]});
    std::array<double, 3> p{};
    double sum = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
        p[k] = std::exp(calibration.temperature * (hec[k] - top));
        sum += p[k];
    }
    for (double& value : p) {
        value /= sum;
    }
    return p;
}

int confidence_index(const std::array<double, 3>& p, char predicted) {
    const std::size_t k = predicted == 'H' ? 0 : predicted == 'E' ? 1 : 2;
    double other = 0.0;
    for (std::size_t j = 0; j < 3; ++j) {
        if (j != k) {
            other = std::max(other, p[j]);
        }
    }
    const double index = std::floor(10.0 * (p[k] - other));
    return static_cast<int>(std::clamp(index, 0.0, 9.0));
}

void add_probabilities(std::vector<ProteinPrediction>& predictions,
                       const Calibration& calibration) {
    for (ProteinPrediction& p : predictions) {
        p.probabilities.clear();
        p.confidence.clear();
        for (std::size_t i = 0; i < p.filter_outputs.size(); ++i) {
            p.probabilities.push_back(class_probabilities(p.filter_outputs[i], calibration));
            p.confidence.push_back(confidence_index(p.probabilities.back(), p.filter[i]));
        }
    }
}

}  // namespace predict
