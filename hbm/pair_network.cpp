// The only file of hbm/ that includes libtorch's headers (see pair_network.h).
#include "hbm/pair_network.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include <torch/torch.h>

namespace hbm {

namespace {

using torch::indexing::Slice;

int dilation_of(int block) { return 1 << (block % 4); }

struct EncoderBlockImpl : torch::nn::Module {
    EncoderBlockImpl(int channels, int dilation) {
        const auto options = [&] {
            return torch::nn::Conv1dOptions(channels, channels, 5).dilation(dilation).padding(
                2 * dilation);
        };
        first = register_module("first", torch::nn::Conv1d(options()));
        second = register_module("second", torch::nn::Conv1d(options()));
    }
    torch::Tensor forward(const torch::Tensor& x, const torch::Tensor& mask) {
        torch::Tensor h = first(torch::relu(x)) * mask;
        h = second(torch::relu(h)) * mask;
        return x + h;
    }
    torch::nn::Conv1d first{nullptr}, second{nullptr};
};
TORCH_MODULE(EncoderBlock);

struct MapBlockImpl : torch::nn::Module {
    MapBlockImpl(int channels, int dilation) {
        const auto options = [&] {
            return torch::nn::Conv2dOptions(channels, channels, 3).dilation(dilation).padding(
                dilation);
        };
        first = register_module("first", torch::nn::Conv2d(options()));
        second = register_module("second", torch::nn::Conv2d(options()));
    }
    torch::Tensor forward(const torch::Tensor& x, const torch::Tensor& mask) {
        torch::Tensor h = first(torch::relu(x)) * mask;
        h = second(torch::relu(h)) * mask;
        return x + h;
    }
    torch::nn::Conv2d first{nullptr}, second{nullptr};
};
TORCH_MODULE(MapBlock);

// The pair features of rows x columns from their geometry (N x kGeometry x R, N x kGeometry x
// C): N x kPairFeatures x R x C.
torch::Tensor pair_features(const torch::Tensor& rows, const torch::Tensor& cols) {
    const auto row = [&](int k) { return rows.index({Slice(), k}).unsqueeze(2); };
    const auto col = [&](int k) { return cols.index({Slice(), k}).unsqueeze(1); };
    const torch::Tensor separation = (row(0) - col(0)).abs();
    const torch::Tensor apart = (row(1) - col(1)).abs();
    std::vector<torch::Tensor> features;
    const float edges[] = {1, 2, 3, 4, 5, 7, 10, 15, 25, 50, 100, 1e9f};
    for (int b = 0; b + 1 < 12; ++b) {
        features.push_back(((separation >= edges[b]) & (separation < edges[b + 1]))
                               .to(torch::kFloat32));
    }
    features.push_back((apart == 0).to(torch::kFloat32));
    const float strand_edges[] = {1, 2, 3, 4, 6, 1e9f};
    for (int b = 0; b + 1 < 6; ++b) {
        features.push_back(((apart >= strand_edges[b]) & (apart < strand_edges[b + 1]))
                               .to(torch::kFloat32));
    }
    const torch::Tensor shape = torch::zeros_like(separation);
    features.push_back((row(3) - row(2) + 1) / 10 + shape);
    features.push_back((col(3) - col(2) + 1) / 10 + shape);
    features.push_back((row(0) - row(2)) / (row(3) - row(2)).clamp_min(1) + shape);
    features.push_back((col(0) - col(2)) / (col(3) - col(2)).clamp_min(1) + shape);
    const torch::Tensor between = torch::maximum(col(2) - row(3), row(2) - col(3)) - 1;
    features.push_back(torch::log1p(between.clamp_min(0)) / 4 * (apart > 0).to(torch::kFloat32));
    return torch::stack(features, 1);
}

struct PairNetImpl : torch::nn::Module {
    explicit PairNetImpl(const PairShape& shape) {
        input = register_module("input", torch::nn::Conv1d(torch::nn::Conv1dOptions(
                                             kResidueInputs, shape.encoder_channels, 1)));
        for (int b = 0; b < shape.encoder_blocks; ++b) {
            encoder.push_back(register_module("encoder" + std::to_string(b),
                                              EncoderBlock(shape.encoder_channels, dilation_of(b))));
        }
        row_map = register_module("row_map", torch::nn::Conv1d(torch::nn::Conv1dOptions(
                                                 shape.encoder_channels, shape.channels, 1)));
        col_map = register_module(
            "col_map",
            torch::nn::Conv1d(
                torch::nn::Conv1dOptions(shape.encoder_channels, shape.channels, 1).bias(false)));
        pair_map = register_module(
            "pair_map",
            torch::nn::Conv2d(torch::nn::Conv2dOptions(kPairFeatures, shape.channels, 1).bias(false)));
        for (int b = 0; b < shape.blocks; ++b) {
            blocks.push_back(
                register_module("block" + std::to_string(b), MapBlock(shape.channels, dilation_of(b))));
        }
        head = register_module("head",
                               torch::nn::Conv2d(torch::nn::Conv2dOptions(shape.channels, 1, 1)));
    }
    // N x encoder_channels x L
    torch::Tensor encode(const torch::Tensor& residues, const torch::Tensor& mask) {
        torch::Tensor x = input(residues) * mask;
        for (EncoderBlock& block : encoder) {
            x = block->forward(x, mask);
        }
        return x;
    }
    // The logits of rows x columns: N x R x C. `e_rows` N x E x R and so on.
    torch::Tensor map(const torch::Tensor& e_rows, const torch::Tensor& e_cols,
                      const torch::Tensor& g_rows, const torch::Tensor& g_cols,
                      const torch::Tensor& m_rows, const torch::Tensor& m_cols) {
        const torch::Tensor mask = m_rows.unsqueeze(1).unsqueeze(3) * m_cols.unsqueeze(1).unsqueeze(2);
        torch::Tensor x = row_map(e_rows).unsqueeze(3) + col_map(e_cols).unsqueeze(2) +
                          pair_map(pair_features(g_rows, g_cols));
        x = x * mask;
        for (MapBlock& block : blocks) {
            x = block->forward(x, mask);
        }
        return head(x).squeeze(1);
    }
    torch::nn::Conv1d input{nullptr};
    std::vector<EncoderBlock> encoder;
    torch::nn::Conv1d row_map{nullptr}, col_map{nullptr};
    torch::nn::Conv2d pair_map{nullptr};
    std::vector<MapBlock> blocks;
    torch::nn::Conv2d head{nullptr};
};
TORCH_MODULE(PairNet);

struct BatchTensors {
    torch::Tensor residues, residue_mask, rows, geometry, row_mask, targets;
};

BatchTensors tensors_of(const PairBatch& batch) {
    const int64_t n = batch.chains, l = batch.length, m = batch.size;
    const auto view = [](const std::vector<float>& values, std::vector<int64_t> sizes) {
        return torch::from_blob(const_cast<float*>(values.data()), sizes, torch::kFloat32);
    };
    BatchTensors t;
    t.residues = view(batch.residues, {n, kResidueInputs, l});
    t.residue_mask = view(batch.residue_mask, {n, 1, l});
    t.rows = torch::from_blob(const_cast<int64_t*>(batch.rows.data()), {n, m}, torch::kInt64);
    t.geometry = view(batch.geometry, {n, kGeometry, m});
    t.row_mask = view(batch.row_mask, {n, m});
    if (!batch.targets.empty()) {
        t.targets = view(batch.targets, {n, m, m});
    }
    return t;
}

// The encoder's values of the map rows: N x E x M.
torch::Tensor row_values(const torch::Tensor& encoded, const torch::Tensor& rows) {
    return encoded.gather(2, rows.unsqueeze(1).expand({encoded.size(0), encoded.size(1), rows.size(1)}));
}

// The symmetric logits of a whole batch: N x M x M.
torch::Tensor batch_logits(PairNet& net, const BatchTensors& t) {
    const torch::Tensor e = row_values(net->encode(t.residues, t.residue_mask), t.rows);
    const torch::Tensor z = net->map(e, e, t.geometry, t.geometry, t.row_mask, t.row_mask);
    return (z + z.transpose(1, 2)) / 2;
}

torch::Tensor batch_loss(PairNet& net, const BatchTensors& t) {
    const torch::Tensor z = batch_logits(net, t);
    const int64_t m = z.size(1);
    const torch::Tensor off_diagonal = 1 - torch::eye(m, torch::kFloat32);
    const torch::Tensor valid = t.row_mask.unsqueeze(2) * t.row_mask.unsqueeze(1) * off_diagonal;
    const torch::Tensor loss = torch::binary_cross_entropy_with_logits(
        z, t.targets, {}, {}, at::Reduction::None);
    return (loss * valid).sum() / valid.sum().clamp_min(1.0);
}

}  // namespace

void set_pair_threads(int threads) {
    at::set_num_threads(threads);
    at::globalContext().setDeterministicAlgorithms(true, false);
}

struct PairNetwork::Impl {
    PairShape shape;
    PairNet net{nullptr};
};

PairNetwork::PairNetwork(const PairShape& shape, uint64_t seed) : impl_(std::make_unique<Impl>()) {
    impl_->shape = shape;
    torch::manual_seed(seed);
    impl_->net = PairNet(shape);
}

PairNetwork::PairNetwork(const PairShape& shape, const std::vector<float>& weights)
    : PairNetwork(shape, uint64_t{0}) {
    set_weights(weights);
}

PairNetwork::~PairNetwork() = default;
PairNetwork::PairNetwork(PairNetwork&&) noexcept = default;
PairNetwork& PairNetwork::operator=(PairNetwork&&) noexcept = default;

const PairShape& PairNetwork::shape() const { return impl_->shape; }

int64_t PairNetwork::weight_count(const PairShape& s) {
    const int64_t e = s.encoder_channels, c = s.channels;
    return kResidueInputs * e + e + s.encoder_blocks * 2 * (e * e * 5 + e) + e * c + c + e * c +
           kPairFeatures * c + s.blocks * 2 * (c * c * 9 + c) + c + 1;
}

std::vector<float> PairNetwork::weights() const {
    std::vector<float> values;
    for (const torch::Tensor& p : impl_->net->parameters()) {
        const torch::Tensor c = p.detach().contiguous();
        const float* data = c.data_ptr<float>();
        values.insert(values.end(), data, data + c.numel());
    }
    return values;
}

void PairNetwork::set_weights(const std::vector<float>& weights) {
    if (static_cast<int64_t>(weights.size()) != weight_count(impl_->shape)) {
        throw std::invalid_argument("the number of weights does not match the network's shape");
    }
    torch::NoGradGuard no_grad;
    std::size_t at = 0;
    for (torch::Tensor& p : impl_->net->parameters()) {
        p.copy_(torch::from_blob(const_cast<float*>(weights.data() + at), p.sizes(),
                                 torch::kFloat32));
        at += static_cast<std::size_t>(p.numel());
    }
}

std::vector<float> PairNetwork::predict(const PairBatch& chain, int tile_rows) const {
    torch::NoGradGuard no_grad;
    const BatchTensors t = tensors_of(chain);
    const int64_t m = chain.size;
    std::vector<float> logits(static_cast<std::size_t>(m * m), 0.0f);
    if (m == 0) {
        return logits;
    }
    const torch::Tensor e = row_values(impl_->net->encode(t.residues, t.residue_mask), t.rows);
    // The receptive field of the blocks: each adds twice its dilation on every side.
    int64_t margin = 0;
    for (int b = 0; b < impl_->shape.blocks; ++b) {
        margin += 2 * dilation_of(b);
    }
    const bool whole = m <= tile_rows;
    const int64_t tile = whole ? m : std::max<int64_t>(1, tile_rows - 2 * margin);
    for (int64_t r0 = 0; r0 < m; r0 += tile) {
        const int64_t r1 = std::min(m, r0 + tile);
        const int64_t ra = whole ? 0 : std::max<int64_t>(0, r0 - margin);
        const int64_t rb = whole ? m : std::min(m, r1 + margin);
        for (int64_t c0 = 0; c0 < m; c0 += tile) {
            const int64_t c1 = std::min(m, c0 + tile);
            const int64_t ca = whole ? 0 : std::max<int64_t>(0, c0 - margin);
            const int64_t cb = whole ? m : std::min(m, c1 + margin);
            const auto part = [](const torch::Tensor& x, int64_t a, int64_t b) {
                return x.index({"...", Slice(a, b)});
            };
            const torch::Tensor z =
                impl_->net->map(part(e, ra, rb), part(e, ca, cb), part(t.geometry, ra, rb),
                                part(t.geometry, ca, cb), part(t.row_mask, ra, rb),
                                part(t.row_mask, ca, cb))
                    .index({0, Slice(r0 - ra, r1 - ra), Slice(c0 - ca, c1 - ca)})
                    .contiguous();
            const float* data = z.data_ptr<float>();
            for (int64_t r = r0; r < r1; ++r) {
                std::copy(data + (r - r0) * (c1 - c0), data + (r - r0 + 1) * (c1 - c0),
                          logits.begin() + r * m + c0);
            }
        }
    }
    std::vector<float> matrix(logits.size(), 0.0f);
    for (int64_t r = 0; r < m; ++r) {
        for (int64_t c = r + 1; c < m; ++c) {
            const float z = (logits[static_cast<std::size_t>(r * m + c)] +
                             logits[static_cast<std::size_t>(c * m + r)]) / 2;
            const float p = 1.0f / (1.0f + std::exp(-z));
            matrix[static_cast<std::size_t>(r * m + c)] = p;
            matrix[static_cast<std::size_t>(c * m + r)] = p;
        }
    }
    return matrix;
}

double PairNetwork::loss(const PairBatch& batch) const {
    torch::NoGradGuard no_grad;
    return batch_loss(impl_->net, tensors_of(batch)).item<double>();
}

struct PairOptimiser::Impl {
    PairNet net;
    torch::optim::Adam adam;
    Impl(PairNet n, double rate)
        : net(std::move(n)),
          adam(net->parameters(), torch::optim::AdamOptions(rate).betas({0.9, 0.999}).eps(1e-8)) {}
};

PairOptimiser::PairOptimiser(PairNetwork& network, double rate)
    : impl_(std::make_unique<Impl>(network.impl_->net, rate)) {}
PairOptimiser::~PairOptimiser() = default;

double PairOptimiser::step(const PairBatch& batch) {
    impl_->adam.zero_grad();
    const torch::Tensor loss = batch_loss(impl_->net, tensors_of(batch));
    loss.backward();
    impl_->adam.step();
    return loss.item<double>();
}

std::string PairOptimiser::state() const {
    std::ostringstream out;
    torch::save(impl_->adam, out);
    return out.str();
}

void PairOptimiser::restore(const std::string& bytes) {
    std::istringstream in(bytes);
    torch::load(impl_->adam, in);
}

}  // namespace hbm
