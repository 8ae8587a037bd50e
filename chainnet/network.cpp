// The only file that includes libtorch's headers (see network.h).
#include "chainnet/network.h"

#include <sstream>
#include <stdexcept>

#include <torch/torch.h>

namespace chainnet {

namespace {

// The dropout masks' generator (splitmix64): one value per masked element, in the element
// order, so that a seed gives the same masks whatever the thread count.
struct DropoutDraw {
    double share = 0.0;
    uint64_t state = 0;

    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // A mask of `sizes`: 0 with probability `share` (a value's top 53 bits below share x 2^53),
    // else 1 / (1 - share).
    torch::Tensor mask(at::IntArrayRef sizes) {
        torch::Tensor m = torch::empty(sizes, torch::kFloat32);
        float* values = m.data_ptr<float>();
        const auto kept = static_cast<float>(1.0 / (1.0 - share));
        const auto limit = static_cast<uint64_t>(share * 9007199254740992.0);
        for (int64_t k = 0, n = m.numel(); k < n; ++k) {
            values[k] = (next() >> 11) < limit ? 0.0f : kept;
        }
        return m;
    }
};

struct BlockImpl : torch::nn::Module {
    BlockImpl(int channels, int kernel, int dilation) {
        const auto options = [&] {
            return torch::nn::Conv1dOptions(channels, channels, kernel)
                .dilation(dilation)
                .padding(dilation * (kernel - 1) / 2);
        };
        first = register_module("first", torch::nn::Conv1d(options()));
        second = register_module("second", torch::nn::Conv1d(options()));
    }
    // `dropout`: the training step's masks (none to predict).
    torch::Tensor forward(const torch::Tensor& x, const torch::Tensor& mask, DropoutDraw* dropout) {
        torch::Tensor h = first(torch::relu(x)) * mask;
        if (dropout != nullptr) {
            h = h * dropout->mask(h.sizes());
        }
        h = second(torch::relu(h)) * mask;
        return x + h;
    }
    torch::nn::Conv1d first{nullptr};
    torch::nn::Conv1d second{nullptr};
};
TORCH_MODULE(Block);

struct ChainNetImpl : torch::nn::Module {
    explicit ChainNetImpl(const Shape& shape) {
        input = register_module(
            "input", torch::nn::Conv1d(torch::nn::Conv1dOptions(kInputs, shape.channels, 1)));
        for (int b = 0; b < shape.blocks; ++b) {
            blocks.push_back(register_module("block" + std::to_string(b),
                                             Block(shape.channels, shape.kernel, 1 << (b % 4))));
        }
        head = register_module(
            "head", torch::nn::Conv1d(torch::nn::Conv1dOptions(shape.channels, kOutputs, 1)));
    }
    // Raw outputs: chains x kOutputs x length.
    torch::Tensor forward(const torch::Tensor& inputs, const torch::Tensor& mask,
                          DropoutDraw* dropout = nullptr) {
        torch::Tensor x = input(inputs) * mask;
        for (Block& block : blocks) {
            x = block->forward(x, mask, dropout);
        }
        return head(x);
    }
    torch::nn::Conv1d input{nullptr};
    std::vector<Block> blocks;
    torch::nn::Conv1d head{nullptr};
};
TORCH_MODULE(ChainNet);

// The batch's arrays as tensors (views of the vectors, which outlive them).
struct BatchTensors {
    torch::Tensor inputs, mask, angles, angle_mask, area, states;
};

BatchTensors tensors_of(const Batch& batch) {
    const int64_t n = batch.chains;
    const int64_t l = batch.length;
    auto view = [](const std::vector<float>& values, std::vector<int64_t> sizes) {
        return torch::from_blob(const_cast<float*>(values.data()), sizes, torch::kFloat32);
    };
    BatchTensors t;
    t.inputs = view(batch.inputs, {n, kInputs, l});
    t.mask = view(batch.mask, {n, 1, l});
    if (!batch.angles.empty()) {
        t.angles = view(batch.angles, {n, 4, l});
        t.angle_mask = view(batch.angle_mask, {n, 4, l});
        t.area = view(batch.area, {n, l});
        t.states = torch::from_blob(const_cast<int64_t*>(batch.states.data()), {n, l},
                                    torch::kInt64);
    }
    return t;
}

struct LossTensors {
    torch::Tensor angles, area, states;
};

LossTensors loss_tensors(const torch::Tensor& out, const BatchTensors& t) {
    using torch::indexing::Slice;
    LossTensors loss;
    const torch::Tensor angle_error = (out.index({Slice(), Slice(0, 4)}) - t.angles).square();
    loss.angles = (angle_error * t.angle_mask).sum() / t.angle_mask.sum().clamp_min(1.0);
    const torch::Tensor mask = t.mask.squeeze(1);
    const torch::Tensor area = torch::sigmoid(out.index({Slice(), 4}));
    loss.area = ((area - t.area).square() * mask).sum() / mask.sum().clamp_min(1.0);
    const torch::Tensor known = (t.states >= 0).to(torch::kFloat32);
    const torch::Tensor logp = torch::log_softmax(out.index({Slice(), Slice(5, 5 + kStates)}), 1);
    const torch::Tensor picked = logp.gather(1, t.states.clamp_min(0).unsqueeze(1)).squeeze(1);
    loss.states = -(picked * known).sum() / known.sum().clamp_min(1.0);
    return loss;
}

Losses values_of(const LossTensors& loss) {
    return {loss.angles.item<double>(), loss.area.item<double>(), loss.states.item<double>()};
}

}  // namespace

void set_threads(int threads) {
    at::set_num_threads(threads);
    at::globalContext().setDeterministicAlgorithms(true, false);
}

struct Network::Impl {
    Shape shape;
    ChainNet net{nullptr};
};

Network::Network(const Shape& shape, uint64_t seed) : impl_(std::make_unique<Impl>()) {
    impl_->shape = shape;
    torch::manual_seed(seed);
    impl_->net = ChainNet(shape);
}

Network::Network(const Shape& shape, const std::vector<float>& weights)
    : Network(shape, uint64_t{0}) {
    set_weights(weights);
}

Network::~Network() = default;
Network::Network(Network&&) noexcept = default;
Network& Network::operator=(Network&&) noexcept = default;

const Shape& Network::shape() const { return impl_->shape; }

int64_t Network::weight_count(const Shape& shape) {
    const int64_t c = shape.channels;
    return kInputs * c + c + shape.blocks * 2 * (c * c * shape.kernel + c) + c * kOutputs +
           kOutputs;
}

std::vector<float> Network::weights() const {
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(weight_count(impl_->shape)));
    for (const torch::Tensor& p : impl_->net->parameters()) {
        const torch::Tensor c = p.detach().contiguous();
        const float* data = c.data_ptr<float>();
        values.insert(values.end(), data, data + c.numel());
    }
    return values;
}

void Network::set_weights(const std::vector<float>& weights) {
    if (static_cast<int64_t>(weights.size()) != weight_count(impl_->shape)) {
        throw std::invalid_argument("the number of weights does not match the network's shape");
    }
    torch::NoGradGuard no_grad;
    std::size_t at = 0;
    for (torch::Tensor& p : impl_->net->parameters()) {
        const auto n = static_cast<std::size_t>(p.numel());
        p.copy_(torch::from_blob(const_cast<float*>(weights.data() + at), p.sizes(),
                                 torch::kFloat32));
        at += n;
    }
}

std::vector<float> Network::predict(const Batch& batch) const {
    torch::NoGradGuard no_grad;
    const BatchTensors t = tensors_of(batch);
    torch::Tensor out = impl_->net->forward(t.inputs, t.mask);
    using torch::indexing::Slice;
    out = torch::cat({out.index({Slice(), Slice(0, 4)}),
                      torch::sigmoid(out.index({Slice(), Slice(4, 5)})),
                      torch::softmax(out.index({Slice(), Slice(5, 5 + kStates)}), 1)},
                     1);
    const torch::Tensor ordered = out.permute({0, 2, 1}).contiguous();
    const float* data = ordered.data_ptr<float>();
    return std::vector<float>(data, data + ordered.numel());
}

Losses Network::losses(const Batch& batch) const {
    torch::NoGradGuard no_grad;
    const BatchTensors t = tensors_of(batch);
    return values_of(loss_tensors(impl_->net->forward(t.inputs, t.mask), t));
}

struct Optimiser::Impl {
    ChainNet net;
    torch::optim::Adam adam;
    Regularisation regularisation;
    std::vector<torch::Tensor> decayed;  // the convolutions' weights, not their biases
    Impl(ChainNet n, double rate, const Regularisation& r)
        : net(std::move(n)),
          adam(net->parameters(), torch::optim::AdamOptions(rate).betas({0.9, 0.999}).eps(1e-8)),
          regularisation(r) {
        for (const torch::Tensor& p : net->parameters()) {
            if (p.dim() > 1) {
                decayed.push_back(p);
            }
        }
    }
    torch::optim::AdamOptions& options() {
        return static_cast<torch::optim::AdamOptions&>(adam.param_groups().front().options());
    }
};

Optimiser::Optimiser(Network& network, double rate, const Regularisation& regularisation)
    : impl_(std::make_unique<Impl>(network.impl_->net, rate, regularisation)) {}

Optimiser::~Optimiser() = default;

Losses Optimiser::step(const Batch& batch, uint64_t dropout_seed) {
    const BatchTensors t = tensors_of(batch);
    const Regularisation& r = impl_->regularisation;
    impl_->adam.zero_grad();
    DropoutDraw dropout{r.dropout, dropout_seed};
    const LossTensors loss = loss_tensors(
        impl_->net->forward(t.inputs, t.mask, r.dropout > 0.0 ? &dropout : nullptr), t);
    const torch::Tensor total = loss.angles + kAreaWeight * loss.area + loss.states;
    total.backward();
    if (r.weight_decay > 0.0) {
        // Decoupled from the gradient and its moments (the gradient is already taken).
        torch::NoGradGuard no_grad;
        const double factor = 1.0 - impl_->options().lr() * r.weight_decay;
        for (torch::Tensor& p : impl_->decayed) {
            p.mul_(factor);
        }
    }
    impl_->adam.step();
    return values_of(loss);
}

double Optimiser::rate() const {
    return impl_->options().lr();
}

void Optimiser::set_rate(double rate) {
    impl_->options().lr(rate);
}

std::string Optimiser::state() const {
    std::ostringstream out;
    torch::save(impl_->adam, out);
    return out.str();
}

void Optimiser::restore(const std::string& bytes) {
    std::istringstream in(bytes);
    torch::load(impl_->adam, in);
}

}  // namespace chainnet
