/*
 * Runs a program's body and turns a Stop or a standard exception into a message and an exit
 * status. run_main answers the standard options first, then passes the remaining arguments on to
 * run_guarded through a lambda. The environment is read inside the try block, so a failure there
 * is reported like one in the body. A normal return and a caught exception both end in the same
 * check of standard output.
 */
#include "common/program_frame.h"

#include <exception>
#include <iostream>

#include "common/program_info.h"
#include "common/stop.h"

namespace secstruct {

namespace {

void write_message(const Program& program, const std::string& message) {
    if (program.messages == Messages::standard_output) {
        std::cout << message << std::flush;
        return;
    }
    // The trainer's units start their messages with the blank of a free-format line.
    const std::size_t start = message.find_first_not_of(' ');
    // A message of blanks alone has no first letter to cut to and is written unchanged.
    std::cerr << program.name << ": "
              << (start == std::string::npos ? message : message.substr(start)) << std::flush;
}

}  // namespace

int run_guarded(const Program& program, const std::function<int(const Environment&)>& body) {
    int status = 0;
    try {
        const Environment environment = read_environment();
        status = body(environment);
    } catch (const Stop& stop) {
        write_message(program, stop.message);
        status = stop.status;
    } catch (const std::exception& error) {
        // On standard output a free-format line that names the program; on standard error the
        // program's name comes before every message.
        const std::string named =
            program.messages == Messages::standard_output ? " " + program.name + ": " : "";
        write_message(program, named + error.what() + "\n");
        status = 1;
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << program.name << ": write error: standard output could not be written\n";
        // A status that is already a failure, say 2, is kept.
        if (status == 0) {
            status = 1;
        }
    }
    return status;
}

int run_main(int argc, const char* const* argv, const Program& program,
             const std::function<int(const Arguments&, const Environment&)>& body) {
    if (const auto answered = answer_standard_option(argc, argv, program.name, program.usage)) {
        return *answered;
    }
    // With argc 0 both ends are argv itself and the list is empty; otherwise the program's name is
    // left out.
    const Arguments args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return run_guarded(program,
                       [&](const Environment& environment) { return body(args, environment); });
}

}  // namespace secstruct
