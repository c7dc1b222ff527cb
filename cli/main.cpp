// velorin-scale: scales PNG, JPEG and BMP files by exact area averaging.
#include "batch.h"
#include "image_files.h"
#include "size_request.h"

#include <velorin/scale.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

using namespace velorin::cli;

namespace {

constexpr int kExitAllWritten = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

const char kDescription[] =
    "Scales PNG, JPEG and BMP pictures by exact area averaging: each new pixel\n"
    "is the mean of the pixels it covers, weighted by how much of each it covers.\n"
    "\n"
    "SIZE is WIDTHxHEIGHT (640x480), a width alone (640) or a height alone (x480)\n"
    "keeping the proportions, or a percentage of both sides (50%, 12.5%).  Sides\n"
    "computed this way are rounded to the nearest pixel and are at least 1.\n"
    "\n"
    "Each result goes into FOLDER (made if missing) under the input's file name,\n"
    "in the format its extension names (else the input's).  Existing files are\n"
    "kept unless --force is given; each file appears complete or not at all.\n"
    "Grey pictures stay grey.  Pictures with transparency are averaged with colour\n"
    "weighted by opacity (premultiplied), so fully transparent pixels lend no\n"
    "colour to their neighbours; BMP and JPEG results drop transparency.  JPEG\n"
    "results are written at quality 90.\n"
    "\n"
    "Exit status: 0 when every file was written, 1 when any failed (each failure\n"
    "is one line on standard error), 2 for a mistake in the command line.";

struct Options {
    QCommandLineOption size{{QStringLiteral("s"), QStringLiteral("size")},
                            QStringLiteral("The new size (see above)."),
                            QStringLiteral("SIZE")};
    QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("The folder the results go into."),
                              QStringLiteral("FOLDER")};
    QCommandLineOption format{QStringLiteral("format"),
                              QStringLiteral("Write every result as png, jpg or bmp (the "
                                             "extension changes to match)."),
                              QStringLiteral("FORMAT")};
    QCommandLineOption force{{QStringLiteral("f"), QStringLiteral("force")},
                             QStringLiteral("Replace results that already exist.")};
    QCommandLineOption jobs{{QStringLiteral("j"), QStringLiteral("jobs")},
                            QStringLiteral("Files scaled at once (default: one for each "
                                           "processor)."),
                            QStringLiteral("N")};
};

void ConfigureParser(QCommandLineParser &parser, const Options &options)
{
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({options.size, options.output, options.format, options.force, options.jobs});
    parser.addPositionalArgument(QStringLiteral("INPUT"), QStringLiteral("Pictures to scale."),
                                 QStringLiteral("INPUT..."));
}

int UsageError(const QString &message)
{
    std::fprintf(stderr, "velorin-scale: %s\nTry 'velorin-scale --help' for more information.\n",
                 message.toLocal8Bit().constData());
    return kExitUsage;
}

// Makes the folder and any missing parents; answers why it could not.
std::optional<std::string> EnsureFolder(const QString &folder)
{
    const std::filesystem::path path(folder.toLocal8Bit().toStdString());
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (!error && !std::filesystem::is_directory(path, error) && !error) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        return error.message();
    }
    return std::nullopt;
}

// Everything the command line says, or the exit status of a usage error.
struct ParsedCommand {
    BatchSettings settings;
    QStringList inputs;
    int usageExit = -1;  // >= 0: stop with this status
};

ParsedCommand InterpretCommandLine(const QCommandLineParser &parser, const Options &options)
{
    ParsedCommand command;
    auto fail = [&](const QString &message) {
        command.usageExit = UsageError(message);
        return command;
    };
    if (!parser.isSet(options.size)) {
        return fail(QStringLiteral("--size is required"));
    }
    if (!parser.isSet(options.output)) {
        return fail(QStringLiteral("-o/--output is required"));
    }
    command.inputs = parser.positionalArguments();
    if (command.inputs.isEmpty()) {
        return fail(QStringLiteral("no input files"));
    }

    std::string sizeError;
    const auto size = ParseSizeRequest(parser.value(options.size).toStdString(), sizeError);
    if (!size) {
        return fail(QStringLiteral("bad size '%1': %2")
                        .arg(parser.value(options.size), QString::fromStdString(sizeError)));
    }
    command.settings.size = *size;
    command.settings.outputFolder = parser.value(options.output);
    command.settings.overwrite = parser.isSet(options.force);
    if (parser.isSet(options.format)) {
        command.settings.outputFormat = FormatForName(parser.value(options.format));
        if (command.settings.outputFormat.isEmpty()) {
            return fail(QStringLiteral("unknown format '%1' (png, jpg or bmp)")
                            .arg(parser.value(options.format)));
        }
    }
    if (parser.isSet(options.jobs)) {
        bool isNumber = false;
        command.settings.jobs = parser.value(options.jobs).toInt(&isNumber);
        if (!isNumber || command.settings.jobs < 1 || command.settings.jobs > 1024) {
            return fail(QStringLiteral("--jobs takes a number from 1 to 1024"));
        }
    }
    return command;
}

}  // namespace

int main(int argc, char **argv)
{
    // QCoreApplication, not QGuiApplication: reading and writing pictures
    // needs no display, so the tool runs on servers and over ssh.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velorin-scale"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(vlrScaleVersion()));

    // The image plugins pass on their libraries' warnings (libpng's remarks
    // on colour profiles, say) for pictures that read fine; they would break
    // the one-line-per-failed-file promise.  Real failures come back as
    // errors and are reported.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));

    Options options;
    QCommandLineParser parser;
    ConfigureParser(parser, options);
    if (!parser.parse(QCoreApplication::arguments())) {
        return UsageError(parser.errorText());
    }
    if (parser.isSet(QStringLiteral("help"))) {
        parser.showHelp(kExitAllWritten);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        parser.showVersion();
    }

    const ParsedCommand command = InterpretCommandLine(parser, options);
    if (command.usageExit >= 0) {
        return command.usageExit;
    }

    if (const auto problem = EnsureFolder(command.settings.outputFolder)) {
        std::fprintf(stderr, "velorin-scale: cannot use output folder %s: %s\n",
                     command.settings.outputFolder.toLocal8Bit().constData(), problem->c_str());
        return kExitSomeFailed;
    }
    const int failures = RunBatch(command.inputs, command.settings);
    return failures == 0 ? kExitAllWritten : kExitSomeFailed;
}
