// The trainer program: quorel [seed offset].
#include <csignal>
#include <exception>
#include <iostream>
#include <memory>

#include "driver.h"
#include "loader.h"
#include "program_info.h"
#include "records.h"
#include "stop.h"
#include "stop_signals.h"
#include "threads.h"
#include "usage.h"

int main(int argc, char** argv) {
    if (const auto answered =
            secstruct::answer_standard_option(argc, argv, "quorel", quorel::trainer_usage())) {
        return *answered;
    }
    // Past a file-size limit a write fails with an error, which names the file and ends the run
    // cleanly, instead of the signal killing the run without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    int status = 0;
    try {
        // SIGINT and SIGTERM stop the run at the next residue, which then cleans up.
        const quorel::StopSignals stop_signals;
        auto state = std::make_unique<quorel::TrainerState>();
        state->data_root = quorel::quorel_data_root();
        state->threads = quorel::quorel_threads("quorel");
        state->stop_signal = stop_signals.flag();
        quorel::Progress progress(quorel::Progress::stderr_is_terminal());
        status = quorel::run_trainer(*state, argc > 1 ? argv[1] : nullptr, progress);
    } catch (const quorel::TrainerStop& stop) {
        std::cout << stop.message << std::flush;
        status = stop.status;
    } catch (const std::exception& error) {
        std::cout << " quorel: " << error.what() << std::endl;
        status = 1;
    }
    std::cout.flush();
    if (!std::cout && status == 0) {
        std::cerr << "quorel: write error: standard output could not be written\n";
        status = 1;
    }
    return status;
}
