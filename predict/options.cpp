#include "predict/options.h"

#include <filesystem>
#include <iterator>

#include "common/command_line.h"

namespace predict {

namespace {

const char* const kUsage =
    "Usage: quorel-predict [options] LIST\n"
    "       quorel-predict --fasta FILE [options]   (FILE may be gzip-compressed, - for\n"
    "                                               standard input)\n"
    "\n"
    "Predicts the secondary structure (H, E, C) of every residue of the proteins named in\n"
    "LIST (one name a line) with the weights of a training run of quorel, and writes one\n"
    "prediction file NAME.pred per protein, predictions.tsv (every residue: its class, the\n"
    "probabilities of H, E and C, a confidence index 0-9 and, with --fasta, phi, psi and\n"
    "relative accessibility), predictions.fasta (the three-state strings), a picture NAME.svg\n"
    "per protein and index.html (all proteins, their pictures and shares of H, E, C), and a\n"
    "summary (the accuracy measures over the residues whose class is known). With --fasta, the proteins are the sequences of a\n"
    "FASTA file: each gets its profile from psiblast and its upstream file from the upstream\n"
    "model, and the shipped models are used unless -w or --upstream-model name others.\n"
    "\n"
    "Options:\n"
    "  -w, --weights DIR    directory of the weight files fort.77, fort.78, fort.79, fort.87,\n"
    "                       fort.88 (default: the current directory)\n"
    "  -c, --config FILE    the training run's quorel.in, read for gain (line 6) and\n"
    "                       decay_scale (line 7) (default: the model manifest quorel.model,\n"
    "                       else quorel.in, in the weights directory)\n"
    "      --gain X         gain of the training run (instead of the configuration's)\n"
    "      --decay-scale X  decay_scale of the training run (instead of the configuration's)\n"
    "  -o, --output DIR     directory for the prediction files (default: the current\n"
    "                       directory; made when missing, one level)\n"
    "      --skip-missing   leave out the proteins whose profile or upstream file is\n"
    "                       missing, name them at the end, and predict the others\n"
    "      --ignore-manifest  read the weight files as they are, without checking them\n"
    "                       against the model manifest quorel.model\n"
    "      --fasta FILE     predict the sequences of FILE (instead of LIST)\n"
    "      --db DB          the search's database for --fasta (default: Swiss-Prot, made on\n"
    "                       first use; without it the example sequences, see docs/predict.md)\n"
    "      --search S       how --fasta's profiles are searched: psiblast (default) or\n"
    "                       mmseqs (an indexed MMseqs2 search of the whole input at once)\n"
    "      --upstream-model M  upstream model for --fasta (default: the shipped one)\n"
    "      --keep           keep the work folder of --fasta (profiles, upstream files)\n"
    "      --force          with --fasta, replace the results of another run in the output\n"
    "                       folder as a whole (without it such a folder is refused)\n"
    "  -j, --jobs N         searches at a time for --fasta (mmseqs: threads; default 1)\n"
    "      --chunk N        with --fasta, records searched, predicted and written at a time\n"
    "                       (default: 500 with mmseqs, 16 per job with psiblast)\n"
    "      --pairs          with --fasta, also write NAME.hbm, the H-bond matrix predicted\n"
    "                       from the predicted structure, NAME.sheetpair, the strand\n"
    "                       pairs that sheetpair reports for it, and the table pairs.tsv\n"
    "      --hbm-model M    H-bond matrix model for --pairs (default: the shipped one)\n"
    "      --format F       the table of every residue: tsv (predictions.tsv, the\n"
    "                       default) or json (predictions.json, the same content)\n"
    "  -h, --help           show this text\n"
    "      --version        show the program's version\n"
    "\n"
    "Environment:\n"
    "  QUOREL_DATA_ROOT     directory holding dssp_data/, new_prf/ and uprout/ (default: the\n"
    "                       current directory). A protein without a structure file\n"
    "                       dssp_data/NAME is predicted from its profile and upstream files,\n"
    "                       its residue letters taken from the profile file; it has no\n"
    "                       accuracy.\n"
    "  FORT77 ... FORT88    other names of the weight files, as for quorel (a relative name\n"
    "                       lies in the weights directory)\n"
    "  QUOREL_MODELS        folder of the shipped models (default: ../share/secstruct/models\n"
    "                       beside the program, else the source tree's models/)\n"
    "  QUOREL_THREADS       threads of the main network's passes (default 1; the same\n"
    "                       predictions for any count)\n"
    "\n"
    "Exit status: 0 on success, 1 on any failure (no prediction file is then written), 2 when\n"
    "--skip-missing left proteins out or --fasta could not predict some sequences (the others\n"
    "are written).\n";

}  // namespace

std::string predict_usage() {
    return kUsage;
}

PredictOptions parse_predict_command_line(const std::vector<std::string>& args,
                                          const std::string& program, int wrong_line_status) {
    PredictOptions options;
    options.program = program;
    secstruct::CommandLineStyle style;
    style.status = wrong_line_status;
    secstruct::CommandLine line(program, args, style);
    bool list_given = false;
    bool search_given = false;
    // Under the front door ("secstruct predict FASTA [options]") the one argument that is no
    // option is the FASTA file, before or after the options; "-" is standard input.
    const bool front_door = program != "quorel-predict";
    while (line.next()) {
        if (!line.is_option() && front_door) {
            if (!options.fasta.empty()) {
                line.error("one FASTA file expected, found \"" + options.fasta + "\" and \"" +
                           line.arg() + "\"");
            }
            options.fasta = line.arg();
            if (options.fasta.empty()) {
                line.error("the FASTA file's name is empty");
            }
        } else if (!line.is_option()) {
            if (list_given) {
                line.error("one protein list expected, found \"" + options.list + "\" and \"" +
                           line.arg() + "\"");
            }
            options.list = line.arg();
            list_given = true;
        } else if (line.is_help()) {
            options.help = true;
            return options;
        } else if (line.is("-w", "--weights")) {
            options.weights_dir = line.value();
        } else if (line.is("-c", "--config")) {
            options.config = line.value();
        } else if (line.is("--gain")) {
            options.gain = line.finite(line.value());
        } else if (line.is("--decay-scale")) {
            options.decay_scale = line.finite(line.value());
        } else if (line.is("-o", "--output")) {
            options.output_dir = line.value();
        } else if (line.is("--format")) {
            options.format = line.value();
            if (options.format != "tsv" && options.format != "json") {
                line.error("unknown format \"" + options.format + "\": tsv or json");
            }
        } else if (line.is("--fasta") && !front_door) {
            options.fasta = line.value();
            if (options.fasta.empty()) {
                line.error("option --fasta needs a file name");
            }
        } else if (line.is("--db")) {
            options.database = line.value();
        } else if (line.is("--search")) {
            options.search = line.value();
            search_given = true;
            if (options.search != "psiblast" && options.search != "mmseqs") {
                line.error("option --search is psiblast or mmseqs, not " + options.search);
            }
        } else if (line.is("--upstream-model")) {
            options.upstream_model = line.value();
        } else if (line.is("--hbm-model")) {
            options.hbm_model = line.value();
        } else if (line.is("-j", "--jobs")) {
            options.jobs = static_cast<int>(line.whole(line.value(), 1, 256));
        } else if (line.is("--chunk")) {
            options.chunk = static_cast<std::size_t>(line.whole(line.value(), 1, 1000000));
        } else if (line.is("--skip-missing") || line.is("--ignore-manifest") ||
                   line.is("--keep") || line.is("--pairs") || line.is("--force")) {
            line.flag();
            (line.is("--skip-missing")      ? options.skip_missing
             : line.is("--ignore-manifest") ? options.ignore_manifest
             : line.is("--keep")            ? options.keep
             : line.is("--force")           ? options.force
                                            : options.pairs) = true;
        } else {
            line.error("unknown option " + line.name());
        }
    }
    if (!options.fasta.empty()) {
        if (list_given) {
            line.error("--fasta " + options.fasta + " and the protein list \"" + options.list +
                       "\" cannot both be given");
        }
        if (options.skip_missing) {
            line.error(front_door ? "--skip-missing is for quorel-predict's protein lists"
                                  : "--skip-missing is for protein lists, not --fasta");
        }
        if (!options.hbm_model.empty() && !options.pairs) {
            line.error("--hbm-model goes with --pairs");
        }
        return options;
    }
    if (!options.database.empty() || !options.upstream_model.empty() || options.keep ||
        options.jobs != 1 || options.chunk != 0 || options.pairs || !options.hbm_model.empty() ||
        options.force || search_given) {
        line.error("--db, --search, --upstream-model, --keep, -j, --chunk, --pairs, --hbm-model "
                   "and --force go with --fasta FILE");
    }
    if (front_door) {
        line.error("no FASTA file given: " + program + " FASTA [options] (\"-\": standard input)");
    }
    if (!list_given) {
        line.error("no protein list given");
    }
    if (options.list.empty()) {
        line.error("the protein list's name is empty");
    }
    return options;
}

std::string prediction_file_path(const PredictOptions& options, const std::string& name) {
    std::string path = options.output_dir;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path + std::filesystem::path(name).lexically_normal().string() + ".pred";
}

std::string protein_name_problem(const PredictOptions& options, const std::string& name) {
    const std::filesystem::path path(name);
    if (path.is_absolute()) {
        return "is an absolute path";
    }
    for (const std::filesystem::path& part : path) {
        if (part == "..") {
            return "holds a \"..\" component";
        }
    }
    const std::filesystem::path normal = path.lexically_normal();
    if (!normal.has_filename() || normal == ".") {
        return "names no file";
    }
    // A folder of the name must not lead elsewhere through a symbolic link.
    std::filesystem::path folder = options.output_dir.empty() ? "." : options.output_dir;
    for (auto part = normal.begin(); part != normal.end(); ++part) {
        if (std::next(part) == normal.end()) {
            break;
        }
        folder /= *part;
        std::error_code error;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder, error))) {
            return "leads through the symbolic link " + folder.string();
        }
    }
    return "";
}

}  // namespace predict
