// secstruct train: the trainer quorel under the front door, with the same command line.
#include "apps/commands.h"
#include "quorel/trainer_program.h"

namespace secstruct::apps {

Program train_frame() {
    return quorel::trainer_frame("secstruct train");
}

int train_command(const Arguments& args, const Environment& environment, std::ostream&,
                  std::ostream&) {
    return quorel::trainer_program("secstruct train", args, environment);
}

}  // namespace secstruct::apps
