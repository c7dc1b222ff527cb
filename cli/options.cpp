/*
 * Builds the tool's command line with CLI11 and turns it into BatchSettings. Options that need no
 * later check are bound straight to the settings, and the rest land as text in a GivenText. After
 * a successful parse, CheckOutputText, CheckColourText and CheckBatchText read that text in turn,
 * and the first problem found becomes the usage error. Nothing is printed here: help, version and
 * refusals are stored in the CommandLine, and PrintCommandLineAnswer shows them.
 */
#include "options.h"

#include <velorin/scale.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

namespace velorin::cli {
namespace {

// The help's opening, after the line that names the formats.
const char kHelpAfterFormats[] =
    "each new pixel is the mean of the pixels it covers, weighted by the true\n"
    "area it shares with each, and rounded once to the nearest value: never more\n"
    "than half a level from the true mean (--precision fixed256 measures the\n"
    "areas in 1/256 of a pixel instead, as the surface library does).\n"
    "\n"
    "SIZE is WxH (fit inside, keeping proportions), WxH! (exactly), WxH^ (fill,\n"
    "keeping proportions), W, Wx or xH (one side, the other keeping proportions)\n"
    "or N% (of both sides); a trailing > only shrinks, < only enlarges.  Computed\n"
    "sides are rounded to the nearest pixel and are at least 1.  With --crop a\n"
    "box is filled and the result cut to it, at the --gravity.\n"
    "\n"
    "Each result goes into FOLDER (made if missing) under the input's file name,\n"
    "in the format its extension names (else the input's).  Depth, grey and\n"
    "transparency are kept where the format holds them.  Colour profile, EXIF,\n"
    "XMP, IPTC and resolution are kept; the picture is turned upright once.\n"
    "Transparent pixels lend no colour (colour weighted by opacity).  Existing\n"
    "files are kept unless --force is given, and an input is never replaced by\n"
    "its own result unless --in-place is given; each file appears complete or\n"
    "not at all.\n"
    "\n"
    "Exit status: 0 when every file was written, 1 when any failed (each failure\n"
    "is one line on standard error), 2 for a mistake in the command line, 130 or\n"
    "143 when stopped by SIGINT or SIGTERM.\n";

// The format list is built at run time and joined with "and", so the opening always names the
// formats the build can read, ahead of the fixed rules in kHelpAfterFormats.
std::string HelpText()
{
    return "Scales " + ReadableFormatList("and") + " pictures by exact area averaging:\n" +
           kHelpAfterFormats;
}

// --help: what most runs need; --help-all and the manual page say the rest.
const char kShortSizes[] =
    "SIZE is WxH (fit inside), WxH^ (fill), WxH! (exactly), W, Wx or xH (one side)\n"
    "or N% (of both sides).\n";
const char kShortFooter[] =
    "These are the common options: 'velorin-scale --help-all' shows every one,\n"
    "and 'man velorin-scale' the manual page.";
// Names are matched through CLI::Option::check_name, so one entry covers an option's short and
// long names, and "INPUT" matches the positional operand. Any option not named here is hidden by
// ShortHelp.
const char *const kCommonOptions[] = {
    "--size",          "--output",    "INPUT",  "--crop", "--format",   "--quality", "--force",
    "--skip-existing", "--recursive", "--jobs", "--help", "--help-all", "--version",
};

// Used only for --help. It moves every uncommon option into an unnamed group, which hides it, and
// it swaps the long description for a short one with kShortSizes and a footer pointing to
// --help-all. Because this changes the app's groups and description, it is called only once
// parsing has ended with a help request.
std::string ShortHelp(CLI::App &app)
{
    for (CLI::Option *option : app.get_options()) {
        const bool common =
            std::any_of(std::begin(kCommonOptions), std::end(kCommonOptions),
                        [option](const char *name) { return option->check_name(name); });
        if (!common) {
            option->group("");  // a group without a name is left out of the help
        }
    }
    app.description("Scales " + ReadableFormatList("and") + " pictures by exact area averaging.\n" +
                    kShortSizes);
    app.footer(kShortFooter);
    return app.help();
}

// Records the message and returns kExitUsage, so callers can set exitNow and record the refusal in
// one expression.
int UsageError(CommandLine &command, const std::string &message)
{
    command.usageError = message;
    return kExitUsage;
}

// The options whose text is checked after parsing, as given.
struct GivenText {
    // An empty string means the option was not given, and its check is skipped. alpha, precision
    // and background start with valid defaults instead, so their checks always run. memoryLimit is
    // optional so that an absent option can be told apart from one given with any text, including
    // empty text.
    std::string size, format, depth, exportProfile, alpha = "weighted", background = "white";
    std::string precision = "exact";
    std::string limit;
    std::optional<std::string> memoryLimit;
    std::string gravity;
};

// --size, --output and INPUT are required. A run missing any of them fails inside app.parse with a
// nonzero exit code, and ParseCommandLine reports that as a usage error.
void AddFlagsAndOperands(CLI::App &app, BatchSettings &settings, GivenText &given)
{
    app.get_formatter()->column_width(32);
    app.set_help_flag("-h,--help", "Show the usage and the common options, and exit.");
    app.set_help_all_flag("--help-all",
                          "Show every option, with the rules for sizes and results, and exit.");
    app.set_version_flag("-v,--version", std::string("velorin-scale ") + vlrScaleVersion(),
                         "Show the version and exit.");
    app.add_option("-s,--size", given.size, "The new size (see above).")
        ->required()
        ->type_name("SIZE");
    auto *crop = app.add_flag("--crop", settings.file.crop,
                              "Cut the result to the box of a WxH or WxH^ size: scaled to "
                              "fill it, keeping proportions, then the part outside it left "
                              "out.");
    // needs(crop) makes CLI11 refuse --gravity without --crop. That is why CheckOutputText reads
    // the gravity only inside its crop branch.
    app.add_option("--gravity", given.gravity,
                   "Which part --crop keeps: centre (default), north, south, east, west, "
                   "northeast, northwest, southeast or southwest.")
        ->type_name("PLACE")
        ->needs(crop);
    app.add_option("-o,--output", settings.outputFolder,
                   "The folder the results go into; - writes the one result to standard "
                   "output.")
        ->required()
        ->type_name("FOLDER");
    app.add_option("INPUT", settings.inputs,
                   "Pictures to scale (folders with -r); - reads "
                   "standard input.")
        ->required()
        ->type_name("");
}

// Each option here goes into the "Output" group, which only --help-all shows. Format, depth and
// export profile are kept as text for CheckOutputText; quality and compression are range-checked
// by CLI11 during the parse.
void AddOutputOptions(CLI::App &app, BatchSettings &settings, GivenText &given)
{
    const std::string output = "Output";
    FileSettings &file = settings.file;
    app.add_option("--format", given.format,
                   "Write every result as " + WritableExtensionList() +
                       " (the extension changes to match).")
        ->type_name("FORMAT")
        ->group(output);
    app.add_option("--name", settings.nameTemplate,
                   "Name results by this template: %s is the input's name without its "
                   "extension (%s_small).")
        ->type_name("TEMPLATE")
        ->group(output);
    app.add_option("--depth", given.depth,
                   "8 or 16 bits a channel (default: the input's, where "
                   "the format holds it).")
        ->type_name("BITS")
        ->group(output);
    app.add_option("-q,--quality", file.encode.quality,
                   "JPEG and WebP quality, 1 to 100 "
                   "(default 90).")
        ->check(CLI::Range(1, 100))
        ->type_name("N")
        ->group(output);
    app.add_option("--png-compression", file.encode.pngCompression,
                   "PNG and TIFF compression, 0 (none, fastest) to 9 (smallest); default 6.")
        ->check(CLI::Range(0, 9))
        ->type_name("N")
        ->group(output);
    // CLI11 runs the IsMember check on the text before this function gets it, so
    // ParseChromaSampling only ever receives 444, 422 or 420.
    app.add_option_function<std::string>(
           "--sampling",
           [&file](const std::string &text) { ParseChromaSampling(text, file.encode.sampling); },
           "JPEG chroma sampling: 444, 422 or 420 (default: the input JPEG's; otherwise 444 "
           "from quality 90 up, 420 below).")
        ->check(CLI::IsMember({"444", "422", "420"}))
        ->type_name("444|422|420")
        ->group(output);
    app.add_flag("--lossless", file.encode.lossless,
                 "Write WebP lossless (a lossless WebP input is written lossless anyway).")
        ->group(output);
    app.add_flag("--strip", file.strip,
                 "Leave out EXIF, XMP, IPTC and resolution; the colour profile stays.")
        ->group(output);
    app.add_option("--export-profile", given.exportProfile,
                   "srgb: convert the colours to sRGB and embed that profile.")
        ->type_name("PROFILE")
        ->group(output);
}

// Alpha, background and precision are stored as text and turned into scaling settings by
// CheckColourText; --linear is a plain flag.
void AddColourOptions(CLI::App &app, FileSettings &file, GivenText &given)
{
    const std::string colour = "Colour";
    app.add_flag("--linear", file.scaling.linear,
                 "Average in linear light (sRGB decoded and encoded again).")
        ->group(colour);
    app.add_option("--alpha", given.alpha,
                   "weighted (default): colour weighted by opacity; straight: every channel "
                   "on its own.")
        ->type_name("RULE")
        ->group(colour);
    app.add_option("--background", given.background,
                   "What transparency is flattened onto when the format has none "
                   "(default white; #rrggbb).")
        ->type_name("COLOUR")
        ->group(colour);
    app.add_option("--precision", given.precision,
                   "exact (default): each pixel weighs the true area it shares, and the mean "
                   "is correctly rounded; fixed256: areas in 1/256 of a new pixel a side, "
                   "the surface library's rule, up to about a level off on uneven ratios.")
        ->type_name("MODE")
        ->group(colour);
}

void AddBatchOptions(CLI::App &app, BatchSettings &settings, GivenText &given)
{
    const std::string batch = "Batches and safety";
    FileSettings &file = settings.file;
    // force and inPlace are kept as pointers so that --skip-existing can exclude both. Giving
    // --skip-existing with either one is a parse error, not a later check.
    auto *force = app.add_flag("-f,--force", file.overwrite,
                               "Replace results that already exist (never the input itself: "
                               "see --in-place).")
                      ->group(batch);
    auto *inPlace = app.add_flag("--in-place", file.inPlace,
                                 "Let a result replace its own input, when the output folder "
                                 "and name lead to it (in one step, as any result).")
                        ->group(batch);
    app.add_flag("--skip-existing", file.skipExisting,
                 "Leave results that already exist, or that another run finishes first, "
                 "without an error (to resume a batch, or share one between runs).")
        ->excludes(force)
        ->excludes(inPlace)
        ->group(batch);
    app.add_flag("-r,--recursive", settings.recursive,
                 "Scale the pictures in folders given as inputs, and in their folders, "
                 "recreating the tree.")
        ->group(batch);
    app.add_option("-j,--jobs", settings.jobs,
                   "Files scaled at once (default: one for each processor).")
        ->check(CLI::Range(1, 1024))
        ->type_name("N")
        ->group(batch);
    // The pixel limit is kept as text rather than bound to a number, so CheckBatchText can accept
    // digits only and give its own message.
    app.add_option("--limit-pixels", given.limit,
                   "Refuse pictures (and results) of more pixels; 0 removes the limit "
                   "(default 500000000).")
        ->type_name("N")
        ->group(batch);
    app.add_option("--limit-memory", given.memoryLimit,
                   "The memory all files being scaled may hold at once: bytes, or K, M or G "
                   "(powers of 1024); a file that needs more is refused from its header, one "
                   "that must wait for others waits; 0 removes the limit (default 1G).")
        ->type_name("SIZE")
        ->group(batch);
}

// Each check gives the usage error's message, or nothing when the text is good.
using Problem = std::optional<std::string>;

// The size is parsed first because --crop then rewrites its kind. For example, "300x200" (Fit)
// with --crop becomes Fill 300x200, which is then cut to the box. A percentage or one-sided size
// with --crop is refused. The other checks only run for options that were given, and each one
// fills in the FileSettings field it checks.
Problem CheckOutputText(const GivenText &given, FileSettings &file)
{
    std::string sizeError;
    const auto request = ParseSizeRequest(given.size, sizeError);
    if (!request) {
        return "bad size '" + given.size + "': " + sizeError;
    }
    file.size = *request;
    if (file.crop) {
        using Kind = SizeRequest::Kind;
        if (request->kind != Kind::Fit && request->kind != Kind::Fill) {
            return "--crop needs a box to fill, as in 300x200 or 300x200^ (not '" + given.size +
                   "')";
        }
        // The box is filled, whichever way it was written, and then cut.
        file.size.kind = Kind::Fill;
        if (!given.gravity.empty()) {
            const std::optional<Gravity> gravity = ParseGravity(given.gravity);
            if (!gravity) {
                return "--gravity takes centre, north, south, east, west, northeast, "
                       "northwest, southeast or southwest (not '" +
                       given.gravity + "')";
            }
            file.gravity = *gravity;
        }
    }
    if (!given.format.empty()) {
        file.format = FormatForName(given.format);
        // A name that FormatForName does not know (null) and a known format that cannot be written
        // are refused with the same message.
        if (file.format == nullptr || !file.format->Writable()) {
            return "unknown output format '" + given.format + "' (" + WritableExtensionList() + ")";
        }
    }
    if (!given.depth.empty()) {
        if (given.depth != "8" && given.depth != "16") {
            return "--depth takes 8 or 16";
        }
        file.depth = given.depth == "8" ? 8 : 16;
    }
    if (!given.exportProfile.empty()) {
        // Only these two spellings are accepted. "SRGB" or "Srgb", for example, is refused.
        if (given.exportProfile != "srgb" && given.exportProfile != "sRGB") {
            return "--export-profile knows only srgb";
        }
        file.exportSrgb = true;
    }
    return std::nullopt;
}

// The defaults set in GivenText pass these checks, so a run without --alpha, --precision or
// --background still sets straightAlpha and fixed256 to false and parses "white" into the
// background.
Problem CheckColourText(const GivenText &given, FileSettings &file)
{
    if (given.alpha != "weighted" && given.alpha != "straight") {
        return "--alpha takes weighted or straight";
    }
    file.scaling.straightAlpha = given.alpha == "straight";
    if (given.precision != "exact" && given.precision != "fixed256") {
        return "--precision takes exact or fixed256";
    }
    file.scaling.fixed256 = given.precision == "fixed256";
    std::string colourError;
    if (!ParseColour(given.background, file.background, colourError)) {
        return "--background: " + colourError;
    }
    return std::nullopt;
}

Problem CheckBatchText(const GivenText &given, BatchSettings &settings)
{
    if (!given.limit.empty()) {
        // At most 19 digits keeps std::stoull within uint64_t. 9999999999999999999 is below 2^64 -
        // 1, which has 20 digits, so the call can neither throw nor overflow. "0" parses to 0,
        // which the help describes as no limit.
        if (given.limit.find_first_not_of("0123456789") != std::string::npos ||
            given.limit.size() > 19) {
            return "--limit-pixels takes a whole number of pixels (0: no limit)";
        }
        settings.file.pixelLimit = std::stoull(given.limit);
    }
    if (given.memoryLimit) {
        const std::optional<uint64_t> bytes = ParseMemorySize(*given.memoryLimit);
        if (!bytes) {
            return "--limit-memory takes a size in bytes, or with K, M or G (powers of 1024; "
                   "0: no limit), not '" +
                   *given.memoryLimit + "'";
        }
        settings.file.memoryLimit = *bytes;
    }
    std::string nameError;
    // The name template is checked only when --name was given.
    if (!settings.nameTemplate.empty() && !CheckNameTemplate(settings.nameTemplate, nameError)) {
        return nameError;
    }
    // If "-" appears among the inputs, or the output is "-", there must be exactly one input. For
    // example, "a.png -" is refused, and so is "-o - a.png b.png".
    const bool readsStandardInput = std::count(settings.inputs.begin(), settings.inputs.end(),
                                               std::string(kStandardStream)) > 0;
    if ((readsStandardInput || settings.outputFolder == kStandardStream) &&
        settings.inputs.size() != 1) {
        return "standard input or output (-) takes exactly one input";
    }
    // Even one folder input with -r could give many results, so standard output is refused with
    // -r.
    if (settings.outputFolder == kStandardStream && settings.recursive) {
        return "-r cannot write to standard output";
    }
    return std::nullopt;
}

}  // namespace

// The app holds references into settings and given, and both are locals here that outlive the
// parse. The four Add functions only register options, so their order affects only how the help
// lists them.
CommandLine ParseCommandLine(int argc, char **argv)
{
    CommandLine command;
    BatchSettings &settings = command.settings;
    GivenText given;
    CLI::App app(HelpText(), "velorin-scale");
    AddFlagsAndOperands(app, settings, given);
    AddOutputOptions(app, settings, given);
    AddColourOptions(app, settings.file, given);
    AddBatchOptions(app, settings, given);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        command.output = ShortHelp(app);
        command.exitNow = kExitAllWritten;
        return command;
    } catch (const CLI::ParseError &error) {
        // CLI11 throws --help-all and --version as parse errors with exit code 0. app.exit writes
        // the full help or the version into output, which is kept; errors is left unread.
        if (error.get_exit_code() == 0) {
            std::ostringstream output, errors;
            command.exitNow = app.exit(error, output, errors);
            command.output = output.str();
        } else {
            // Any other parse failure, such as a missing required option, a value out of range or
            // an excluded pair, becomes a usage error carrying CLI11's message.
            command.exitNow = UsageError(command, error.what());
        }
        return command;
    }
    // Each check runs only if the ones before it found nothing, so only the first problem is
    // reported, and settings may be left partly filled when exitNow is set.
    Problem problem = CheckOutputText(given, settings.file);
    if (!problem) {
        problem = CheckColourText(given, settings.file);
    }
    if (!problem) {
        problem = CheckBatchText(given, settings);
    }
    if (problem) {
        command.exitNow = UsageError(command, *problem);
    }
    return command;
}

void PrintCommandLineAnswer(const CommandLine &command)
{
    // The output text is written even when it is empty. A usage error goes to standard error with
    // a pointer to --help, and the caller then exits with exitNow.
    std::fputs(command.output.c_str(), stdout);
    if (!command.usageError.empty()) {
        std::fprintf(stderr,
                     "velorin-scale: %s\nTry 'velorin-scale --help' for more information.\n",
                     command.usageError.c_str());
    }
}

}  // namespace velorin::cli
