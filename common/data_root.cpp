#include "common/data_root.h"

#include <cstdlib>

namespace secstruct {

std::string data_root(const char* value) {
    std::string root = (value == nullptr || *value == '\0') ? "./" : value;
    if (root.back() != '/') {
        root += '/';
    }
    return root;
}

std::string data_root() {
    return data_root(std::getenv("QUOREL_DATA_ROOT"));
}

}  // namespace secstruct
