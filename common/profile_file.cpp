#include "common/profile_file.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "common/stop.h"

namespace secstruct {

namespace {

bool whole_number(const std::string& token) {
    // One leading sign is allowed but needs a digit after it: "-12" passes, "+" and "" do not.
    std::size_t start = (!token.empty() && (token[0] == '+' || token[0] == '-')) ? 1 : 0;
    if (token.size() <= start) {
        return false;
    }
    for (std::size_t k = start; k < token.size(); ++k) {
        if (token[k] < '0' || token[k] > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string Profile::letters() const {
    std::string text;
    text.reserve(residues.size());
    for (const ProfileResidue& residue : residues) {
        text += residue.letter;
    }
    return text;
}

std::string profile_path(const std::string& root, const std::string& name) {
    return root + "new_prf/" + name + ".mat";
}

void skip_profile_header(FreeReader& in) {
    for (int h = 0; h < 3; ++h) {
        in.skip_line_or_stop();
    }
}

void check_profile_values(const FreeReader& in, std::span<const double> values) {
    for (double value : values) {
        if (!std::isfinite(value)) {
            stop_run("read error: file " + in.name() + ", line " +
                     std::to_string(in.line_number()) + ": a profile value is not a finite number\n");
        }
    }
}

namespace {

// The profile read from `in`, its messages naming `path`.
Profile read_profile(std::istream& file, const std::string& path, const std::string& name) {
    FreeReader in(file, path);
    skip_profile_header(in);
    Profile profile;
    profile.name = name;
    for (;;) {
        std::string first;
        ProfileResidue residue;
        const ReadStatus status = in.read(first, residue.letter, std::span<double>(residue.values));
        if (status == ReadStatus::end_of_file && first.empty()) {
            break;
        }
        if (!whole_number(first)) {
            break;  // the closing lines of the matrix
        }
        if (status != ReadStatus::ok) {
            in.stop();
        }
        check_profile_values(in, residue.values);
        profile.residues.push_back(residue);
    }
    if (profile.residues.empty()) {
        stop_run("read error: file " + path + " holds no residue line\n");
    }
    return profile;
}

}  // namespace

Profile read_profile_file(const std::string& root, const std::string& name) {
    const std::string path = profile_path(root, name);
    std::ifstream file;
    open_input_or_stop(file, path);
    return read_profile(file, path, name);
}

Profile profile_of_text(const std::string& text, const std::string& name,
                        const std::string& path) {
    std::istringstream in(text);
    return read_profile(in, path, name);
}

}  // namespace secstruct
