#include "quorel/trainer_program.h"

#include <csignal>
#include <memory>

#include "common/data_root.h"
#include "common/progress_line.h"
#include "common/stop_signals.h"
#include "quorel/driver.h"
#include "quorel/records.h"
#include "quorel/threads.h"
#include "quorel/usage.h"

namespace quorel {

secstruct::Program trainer_frame(const std::string& program) {
    return {program, trainer_usage(program), secstruct::Messages::standard_output};
}

int trainer_program(const std::string& program, const secstruct::Arguments& args,
                    const secstruct::Environment& environment) {
    // Past a file-size limit a write fails with an error, which names the file and ends the run
    // cleanly, instead of the signal killing the run without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGINT and SIGTERM stop the run at the next residue, which then cleans up.
    const secstruct::StopSignals stop_signals;
    auto state = std::make_unique<TrainerState>();
    state->settings.program = program;
    state->settings.environment = environment;
    state->settings.data_root = secstruct::data_root(environment);
    state->settings.threads = quorel_threads(program.c_str(), environment.quorel_threads);
    state->settings.stop_signal = stop_signals.flag();
    Progress progress(secstruct::stderr_is_terminal());  // enabled exactly on a terminal
    return run_trainer(*state, args.empty() ? nullptr : args[0].c_str(), progress);
}

}  // namespace quorel
