// The trainer program: quorel [seed offset].
#include <csignal>
#include <memory>

#include "common/data_root.h"
#include "common/program_frame.h"
#include "common/stop_signals.h"
#include "quorel/driver.h"
#include "quorel/records.h"
#include "quorel/threads.h"
#include "quorel/usage.h"

int main(int argc, char** argv) {
    const secstruct::Program program{"quorel", quorel::trainer_usage(),
                                     secstruct::Messages::standard_output};
    return secstruct::run_main(argc, argv, program, [](const secstruct::Arguments& args) {
        // Past a file-size limit a write fails with an error, which names the file and ends the
        // run cleanly, instead of the signal killing the run without a word.
        std::signal(SIGXFSZ, SIG_IGN);
        // SIGINT and SIGTERM stop the run at the next residue, which then cleans up.
        const secstruct::StopSignals stop_signals;
        auto state = std::make_unique<quorel::TrainerState>();
        state->data_root = secstruct::data_root();
        state->threads = quorel::quorel_threads("quorel");
        state->stop_signal = stop_signals.flag();
        quorel::Progress progress(quorel::Progress::stderr_is_terminal());
        return quorel::run_trainer(*state, args.empty() ? nullptr : args[0].c_str(), progress);
    });
}
