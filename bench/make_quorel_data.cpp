// Writes a made-up, well-formed data set of any size for the trainer: N proteins with lengths
// drawn from a range, each in the three per-protein files (structure, profile, upstream), the
// protein list and a quorel.in that uses every protein.
//
//   make_quorel_data DIR PROTEINS MIN_LENGTH MAX_LENGTH [EPOCHS [SEED]]
//
// DIR receives dssp_data/, new_prf/, uprout/, proteins.list and quorel.in (EPOCHS epochs per
// phase, 3 by default). Run the trainer in DIR: cd DIR && quorel. The output depends only on
// the arguments. The residues form segments of helix, strand and coil with letters, profiles,
// angles and surface areas that lean towards their class, so a run learns something.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The order matters: the profile columns follow it, and a letter's position here is its index into
// kMaxSurface.
const char kLetters[] = "ARNDCQEGHILKMFPSTWYV";
// Each favoured pool must hold only letters found in kLetters, since the surface lookup in
// write_protein relies on finding them there.
const char kHelixFavoured[] = "AELMQKRH";
const char kStrandFavoured[] = "VIYFWTC";

// Largest surface area of each letter, in the order of kLetters.
const double kMaxSurface[20] = {169, 271, 215, 183, 139, 236, 286, 136, 238, 221,
                                221, 257, 236, 221, 170, 181, 192, 260, 250, 171};

// std::exit does not unwind the stack, so Output objects still alive in the callers never run
// their destructors. Being noreturn, it lets callers go on as if their check had passed.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "make_quorel_data: %s\n", message.c_str());
    std::exit(1);
}

// Accepts the text only if strtol consumes all of it: "12" passes, while "12x" stops at the x and
// an empty text leaves end at the start. errno is cleared first because strtol sets it on overflow
// but never resets it.
long parse_count(const char* text, const char* what, long low) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low) {
        fail(std::string("bad ") + what + ": " + text);
    }
    return value;
}

// Creates one level only, so a parent has to exist before its children. An existing path is
// accepted, which lets a second run reuse the same directory.
void make_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        fail("cannot create " + path + ": " + std::strerror(errno));
    }
}

// A file written through stdio; any failed write or close ends the program.
class Output {
  public:
    explicit Output(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "w")) {
        if (file_ == nullptr) {
            fail("cannot write " + path + ": " + std::strerror(errno));
        }
    }
    // Buffered text may reach the disk only at fclose, so its result counts as much as that of the
    // prints. It stands first in the condition so that the file is closed even when a print has
    // already failed.
    ~Output() {
        if (std::fclose(file_) != 0 || failed_) {
            fail("write error on " + path_);
        }
    }
    // A copy would close the same FILE* a second time.
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Arguments go straight into C varargs, so their types must match the format and strings must
    // be passed as c_str(). A failure is only remembered here and reported by the destructor.
    template <typename... Args>
    void print(const char* format, Args... args) {
        if (std::fprintf(file_, format, args...) < 0) {
            failed_ = true;
        }
    }

  private:
    std::string path_;
    std::FILE* file_;
    bool failed_ = false;
};

// All random choices come from one engine, so the order of calls is part of the output: one draw
// added or moved changes everything generated after it.
class Generator {
  public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    double uniform(double low, double high) {
        return low + (high - low) * std::generate_canonical<double, 53>(rng_);
    }
    int integer(int low, int high) {  // low..high inclusive
        // The + 1 makes high reachable: for 4..9 a draw of 0.99 gives 0.99 * 6 = 5.94, cut to 5,
        // hence 9. low is added after the cast because truncation towards zero would skew ranges
        // with a negative low.
        return low + static_cast<int>(uniform(0.0, 1.0) * (high - low + 1));
    }
    double gauss(double mean, double sd) {
        // The distribution is built anew for each call, so no spare value is carried over and the
        // engine holds the only state.
        return std::normal_distribution<double>(mean, sd)(rng_);
    }
    char pick(const char* pool) {
        // Repeated letters in the pool act as weights; the pool must not be empty.
        return pool[integer(0, static_cast<int>(std::strlen(pool)) - 1)];
    }

    // Class letters of a chain: segments of coil, helix and strand.
    std::vector<char> classes(int length) {
        std::vector<char> out;
        while (static_cast<int>(out.size()) < length) {
            // Gives helix 2/5, strand 1/5 and coil 2/5. Neighbouring segments may be of the same
            // kind and then merge into a longer one.
            const char kind = pick("HHECC");
            const int size = kind == 'H'   ? integer(6, 14)
                             : kind == 'E' ? integer(4, 8)
                                           : integer(2, 6);
            out.insert(out.end(), static_cast<std::size_t>(size), kind);
        }
        // Cuts the overshoot of the last segment, which may so end up shorter than its minimum
        // size: 8 + 5 residues for a length of 10 leave 2 of the 5.
        out.resize(static_cast<std::size_t>(length));
        return out;
    }

    char residue(char ss) {
        const char* pool = ss == 'H' ? kHelixFavoured : ss == 'E' ? kStrandFavoured : kLetters;
        // A helix letter from the pool of 8 comes up with 0.6 / 8 + 0.4 / 20 = 0.095, any other
        // with 0.02. For coil both pools are kLetters, so all letters are equally likely.
        return uniform(0.0, 1.0) < 0.6 ? pick(pool) : pick(kLetters);
    }

  private:
    std::mt19937_64 rng_;
};

// Classes and letters are drawn once and shared by the three files, which therefore agree residue
// by residue, numbered from 1. Each block closes its file before the next one opens. The name must
// not be empty, as its last character is the chain letter.
void write_protein(Generator& gen, const std::string& dir, const std::string& name, int length) {
    const std::vector<char> classes = gen.classes(length);
    std::vector<char> letters;
    for (const char ss : classes) {
        letters.push_back(gen.residue(ss));
    }
    const char chain = name.back();
    {
        Output out(dir + "/dssp_data/" + name);
        for (int k = 0; k < length; ++k) {
            out.print("%4d %c %c %c\n", k + 1, letters[k], chain, classes[k]);
        }
    }
    {
        Output out(dir + "/new_prf/" + name + ".mat");
        out.print("# profile of %s\n# %d residues\n     ", name.c_str(), length);
        for (const char* a = kLetters; *a != '\0'; ++a) {
            out.print("  %c", *a);
        }
        out.print("\n");
        for (int k = 0; k < length; ++k) {
            out.print("%4d %c", k + 1, letters[k]);
            for (const char* a = kLetters; *a != '\0'; ++a) {
                // The ranges do not overlap, so the residue's own letter always has the highest
                // score in its row.
                out.print(" %2d", *a == letters[k] ? gen.integer(4, 9) : gen.integer(-5, 2));
            }
            out.print("\n");
        }
    }
    {
        Output out(dir + "/uprout/" + name + ".uprout");
        out.print("# index aa ss phi psi p3 p4 p5 p6 p7 asa\n");
        for (int k = 0; k < length; ++k) {
            const char ss = classes[k];
            double phi = 0.0;
            double psi = 0.0;
            if (ss == 'H') {
                phi = gen.gauss(-63, 8);
                psi = gen.gauss(-42, 8);
            } else if (ss == 'E') {
                phi = gen.gauss(-120, 15);
                psi = gen.gauss(130, 15);
            } else {
                phi = gen.uniform(-180, 180);
                psi = gen.uniform(-180, 180);
            }
            // The written class matches the true one in about 80% of residues: 0.7 kept, plus a
            // third of the 0.3 redrawn. The angles still follow the true class.
            const char guess = gen.uniform(0.0, 1.0) < 0.7 ? ss : gen.pick("HEC");
            out.print("%4d %c %c %8.2f %8.2f", k + 1, letters[k], guess, phi, psi);
            for (int i = 0; i < 5; ++i) {
                out.print(" %5.3f", gen.uniform(0.0, 1.0));
            }
            // The pointer difference is the letter's index: R is at 1, giving 271.
            const double max_surface = kMaxSurface[std::strchr(kLetters, letters[k]) - kLetters];
            out.print(" %7.2f\n", gen.uniform(0.0, 1.0) * max_surface);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 7) {
        std::fprintf(
            stderr, "usage: make_quorel_data DIR PROTEINS MIN_LENGTH MAX_LENGTH [EPOCHS [SEED]]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const long proteins = parse_count(argv[2], "number of proteins", 1);
    const long min_length = parse_count(argv[3], "minimum length", 1);
    // Using min_length as the lower bound keeps the length range from being empty.
    const long max_length = parse_count(argv[4], "maximum length", min_length);
    const long epochs = argc > 5 ? parse_count(argv[5], "number of epochs", 1) : 3;
    const long seed = argc > 6 ? parse_count(argv[6], "seed", 0) : 1;
    // Checked before the first make_dir, so a refused request leaves nothing behind.
    if (proteins > 2640) {
        fail("at most 2640 proteins fit in a run");
    }

    make_dir(dir);
    for (const char* sub : {"/dssp_data", "/new_prf", "/uprout"}) {
        make_dir(dir + sub);
    }
    Generator gen(static_cast<uint64_t>(seed));
    long residues = 0;
    {
        Output list(dir + "/proteins.list");
        for (long i = 0; i < proteins; ++i) {
            char name[32];
            // Names run s00001A, s00002B, s00003C, s00004D, s00005A; write_protein takes the last
            // letter as the chain.
            std::snprintf(name, sizeof name, "s%05ld%c", i + 1, "ABCD"[i % 4]);
            const int length =
                gen.integer(static_cast<int>(min_length), static_cast<int>(max_length));
            write_protein(gen, dir, name, length);
            // A name is listed only after its three files have been written and closed.
            list.print("%s\n", name);
            residues += length;
        }
    }
    {
        Output config(dir + "/quorel.in");
        // The value is padded to ten characters so that the descriptions line up with those of the
        // fixed lines below.
        config.print("%-10ld max_epochs: epoch limit of each training phase\n", epochs);
        config.print("%-10ld n_requested: proteins used from the head of the list\n", proteins);
        config.print("0          (not used)\n");
        config.print("0.002      learn_rate\n");
        config.print("0.5        momentum\n");
        config.print("1.0        gain\n");
        config.print("1.0        decay_scale\n");
        config.print("1          fold: test block number\n");
        config.print("0.1        test_fraction\n");
        config.print("'proteins.list' quorel   protein list file, run stem (not used)\n");
    }
    std::printf("%ld proteins, %ld residues in %s\n", proteins, residues, dir.c_str());
    // Only a warning: the files are complete by now and the exit status stays 0.
    if (residues > 600000) {
        std::fprintf(stderr, "make_quorel_data: warning: more than 600,000 residues\n");
    }
    return 0;
}
