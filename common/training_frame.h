// The frame of a network's checkpointed training, which the whole-chain network (chainnet/) and
// the pair network (hbm/) both run: epochs until `max_epochs` or, with validation, until
// `patience` epochs in a row without a lower validation loss (or another criterion the network
// gives), the weights of the best epoch kept;
// the step size halved after every `rate_patience` such epochs (where asked for); one progress
// line per epoch; the state saved to a checkpoint after every epoch, from which a stopped or
// killed run resumes to the weights an unbroken run reaches; and `stop_after`.
//
// What an epoch is for a network (its batches, losses, scores and the texts they make) stays with
// the network, behind TrainedNetwork. The frame knows nothing of libtorch.
#pragma once

#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace secstruct {

// A network's checkpoint file:
//
//   NAME VERSION                 the format line, e.g. "chainnet checkpoint 2"
//   settings LINE
//   epoch E best_epoch B since_best S best_loss X rate R
//                                X and R in hexadecimal floating point; R, the step size of the
//                                next epoch, only in a format that holds it
//   section weights N            then N bytes (the 32-bit weights), and a newline
//   section best N               the best epoch's weights, likewise
//   section optimiser N          the optimiser's state, likewise
//   checksum HHHHHHHHHHHHHHHH    the 64-bit FNV-1a hash of every byte before this line
struct CheckpointFormat {
    std::string_view name;    // the format line's words before the version: "chainnet checkpoint"
    int version = 1;
    std::string_view kind;    // what a file of no version of it is not: "chainnet checkpoint"
    bool holds_rate = false;  // the epoch line ends with the step size
};

// Where a training stands after an epoch: what its checkpoint holds.
struct TrainState {
    int epoch = 0;       // epochs done
    int best_epoch = 0;  // the epoch of the lowest validation loss (without validation, the last)
    int since_best = 0;  // epochs since then
    // The best epoch's criterion: its validation loss, or what the network gave instead.
    double best_loss = std::numeric_limits<double>::infinity();
    double rate = 0.0;   // the step size of the next epoch
    std::vector<float> weights;
    std::vector<float> best;  // the weights after best_epoch
    std::string optimiser;    // the optimiser's state
};

// The whole checkpoint file of `state`.
std::string checkpoint_text(const CheckpointFormat& format, const TrainState& state,
                            const std::string& settings);

// Reads the checkpoint at `path`. One of another format, a damaged one or one made with other
// settings ends the run (Stop):
//   checkpoint error: file PATH: WHAT; remove it to train from the start
TrainState read_checkpoint(const CheckpointFormat& format, const std::string& path,
                           const std::string& settings);

// A network as the frame trains it.
class TrainedNetwork {
  public:
    virtual ~TrainedNetwork() = default;

    // A loss and what the progress line shows after it.
    struct Loss {
        double loss = 0.0;
        std::string detail;
    };
    // Runs the steps of epoch `epoch` (from 1): their mean loss, shown as "epoch E  train LOSS"
    // and the detail.
    virtual Loss train_epoch(int epoch) = 0;
    // The validation loss, shown as "  validation LOSS" and the detail.
    virtual Loss validate() = 0;
    // What is lowest at the best epoch, after validate() gave `validation`: its loss, unless
    // the network keeps another epoch (one that keeps its most accurate epoch gives minus its
    // accuracy).
    virtual double criterion(const Loss& validation) const { return validation.loss; }
    // The progress line's figures of the last epoch's steps, which took `seconds` (and
    // `cpu_seconds` of processor time): "  S s (cpu C s)" and what else the network shows.
    virtual std::string timing(double seconds, double cpu_seconds) const = 0;

    virtual std::vector<float> weights() const = 0;
    virtual void set_weights(const std::vector<float>& weights) = 0;
    virtual std::string optimiser_state() const = 0;
    virtual void restore_optimiser(const std::string& bytes) = 0;
    // The step size of the steps to come. Called only where the checkpoint format holds the step
    // size; a network whose step size stays need not give it (std::logic_error).
    virtual void set_rate(double rate);
};

struct EpochOptions {
    int max_epochs = 1;
    bool validating = false;  // with validation chains: early stopping and the best epoch's weights
    int patience = 1;         // epochs without a lower criterion before training stops
    double rate = 0.0;        // the step size of the first epoch
    int rate_patience = 0;    // halve the step size after every N epochs without (0: never)
    std::string checkpoint;   // written after every epoch, resumed from; empty: none
    int stop_after = 0;       // end the run after this epoch, its checkpoint kept (0: never)
};

struct TrainOutcome {
    bool finished = false;       // false: stopped after stop_after's epoch, the checkpoint kept
    std::vector<float> weights;  // the model's (when finished): the best epoch's when validating
    int epochs = 0;              // epochs done
    int best_epoch = 0;
    double rate = 0.0;           // the step size at the end
};

// Trains `network` from its present weights, or resumes from the checkpoint when one is there
// (its settings must be `settings`, its weights as many as the network's): "resumed from FILE
// after epoch E". Per epoch one line goes to `progress`:
//   epoch E  train LOSS...  validation LOSS...  TIMING  *  rate now R
// ("  *" for a lower criterion, the rate where it was just halved). A format that does not
// hold the step size cannot go with rate_patience (std::invalid_argument).
TrainOutcome train_epochs(TrainedNetwork& network, const EpochOptions& options,
                          const CheckpointFormat& format, const std::string& settings,
                          std::ostream& progress);

}  // namespace secstruct
