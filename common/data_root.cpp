/*
 * Turns a possibly missing or empty folder name into a prefix for file names: "data" becomes
 * "data/", and null or "" becomes "./".
 */
#include "common/data_root.h"

namespace secstruct {

std::string data_root(const char* value) {
    std::string root = (value == nullptr || *value == '\0') ? "./" : value;
    if (root.back() != '/') {
        root += '/';
    }
    return root;
}

std::string data_root(const Environment& environment) {
    return data_root(environment.quorel_data_root ? environment.quorel_data_root->c_str()
                                                  : nullptr);
}

}  // namespace secstruct
