/*
 * Reads option values from an argument list and turns a wrong one into a stop with status 2. Both
 * readers report through usage_error and rely on it not returning: option_value would otherwise
 * step k past the end.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "commands.h"
#include "stop.h"

namespace secstruct::apps {

void usage_error(const std::string& command, const std::string& message) {
    secstruct::stop_run(message + "\nTry 'secstruct " + command + " --help'.\n", 2);
}

bool option_value(const Arguments& args, std::size_t& k, const std::string& name,
                  const std::string& command, std::string& value) {
    const std::string& arg = args[k];
    if (arg == name) {
        if (k + 1 >= args.size()) {
            usage_error(command, "option " + name + " needs a value");
        }
        value = args[++k];
        return true;
    }
    // Takes --name=value, where an empty value counts as given; the size test keeps short options
    // out, so -j=4 does not match.
    if (name.size() > 2 && arg.rfind(name + "=", 0) == 0) {
        value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

int jobs_value(const std::string& command, const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol leaves errno alone on success, hence the reset above. 8x fails on the leftover x, and
    // an overflowing number on ERANGE.
    if (text.empty() || *end != '\0' || errno != 0 || value < 1 || value > 1024) {
        usage_error(command, "option " + option + " needs a whole number from 1 to 1024, not '" +
                                 text + "'");
    }
    return static_cast<int>(value);
}

}  // namespace secstruct::apps
