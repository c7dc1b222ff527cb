// Where velorin-scale's time goes on one file: decoding, the conversion to
// the layout it scales in, vlrScaleImage, and encoding, each timed apart.
//
// It runs the tool's own functions (cli/image_files.cpp and
// cli/image_scaling.cpp are compiled in), so the phases are the ones the
// tool runs, with Qt's codecs and JPEG quality 90, not a look-alike.
//
//   velorin_tool_phases INPUT WIDTHxHEIGHT SCRATCH_FOLDER [REPETITIONS]
//
// prints JSON: per phase every sample and the median, in milliseconds.
#include "image_files.h"
#include "image_scaling.h"

#include <velorin/scale.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

int Fail(const QString &what)
{
    std::fprintf(stderr, "velorin_tool_phases: %s\n", qPrintable(what));
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    // As the tool does: Qt finds its image plugins through the application.
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: velorin_tool_phases INPUT WIDTHxHEIGHT SCRATCH_FOLDER "
                     "[REPETITIONS]\n");
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    int width = 0, height = 0;
    if (std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width < 1 || height < 1) {
        return Fail(QStringLiteral("size must be WIDTHxHEIGHT"));
    }
    const QString scratch =
        QDir(QString::fromLocal8Bit(argv[3])).filePath(QStringLiteral("phases.jpg"));
    const int repetitions = argc > 4 ? std::max(1, std::atoi(argv[4])) : 7;

    std::map<std::string, std::vector<double>> samples;
    QByteArray inputFormat;
    QImage::Format decodedFormat = QImage::Format_Invalid;
    int32_t bytesPerPixel = 0;
    int srcWidth = 0, srcHeight = 0;
    // One untimed round first: plugin loading and first-touch page faults
    // happen once per process, and the batch spreads them over many files.
    for (int round = -1; round < repetitions; ++round) {
        QString error;
        Clock::time_point start = Clock::now();
        const velorin::cli::ReadImage read = velorin::cli::ReadPicture(input, error);
        const double decode = MillisecondsSince(start);
        if (read.image.isNull()) {
            return Fail(input + QStringLiteral(": ") + error);
        }
        inputFormat = read.format;
        decodedFormat = read.image.format();
        srcWidth = read.image.width();
        srcHeight = read.image.height();

        // The whole scaling step as the tool runs it.
        start = Clock::now();
        const QImage scaled = velorin::cli::ScaleImage(read.image, {width, height}, error);
        const double scaleStep = MillisecondsSince(start);
        if (scaled.isNull()) {
            return Fail(error);
        }

        // The same step in its two parts: the conversion into the layout
        // it scales in, and the vlrScaleImage call alone.
        const velorin::cli::PixelLayout layout = velorin::cli::LayoutFor(read.image);
        bytesPerPixel = velorin::cli::BytesPerPixel(layout);
        start = Clock::now();
        const QImage converted = read.image.convertToFormat(velorin::cli::ScalingFormat(layout));
        const double convert = MillisecondsSince(start);
        QImage output(width, height, velorin::cli::ScalingFormat(layout));
        start = Clock::now();
        const vlrStatus status =
            vlrScaleImage(converted.constBits(), converted.bytesPerLine(), converted.width(),
                          converted.height(), output.bits(), output.bytesPerLine(), width, height,
                          bytesPerPixel, VLR_FOURTH_AVERAGE, 1);
        const double scale = MillisecondsSince(start);
        if (status != VLR_OK) {
            return Fail(QString::fromUtf8(vlrStatusText(status)));
        }
        if (output != scaled) {
            return Fail(QStringLiteral("the timed parts gave another picture than ScaleImage"));
        }

        start = Clock::now();
        if (!velorin::cli::WritePicture(scaled, scratch, "jpeg", true, error)) {
            return Fail(scratch + QStringLiteral(": ") + error);
        }
        const double encode = MillisecondsSince(start);

        if (round >= 0) {
            samples["decode"].push_back(decode);
            samples["scale_step"].push_back(scaleStep);
            samples["convert"].push_back(convert);
            samples["scale"].push_back(scale);
            samples["encode"].push_back(encode);
            samples["file_total"].push_back(decode + scaleStep + encode);
        }
    }
    QFile::remove(scratch);

    std::printf(
        "{\n  \"input\": \"%s\",\n  \"input_format\": \"%s\",\n"
        "  \"source\": [%d, %d],\n  \"destination\": [%d, %d],\n"
        "  \"decoded_qimage_format\": %d,\n  \"bytes_per_pixel\": %d,\n"
        "  \"jpeg_quality\": %d,\n  \"qt_version\": \"%s\",\n  \"repetitions\": %d,\n"
        "  \"phases_ms\": {",
        qPrintable(input), inputFormat.constData(), srcWidth, srcHeight, width, height,
        int(decodedFormat), bytesPerPixel, velorin::cli::kJpegQuality, qVersion(), repetitions);
    const char *order[] = {"decode", "convert", "scale", "scale_step", "encode", "file_total"};
    for (size_t i = 0; i < std::size(order); ++i) {
        const std::vector<double> &values = samples[order[i]];
        std::printf("%s\n    \"%s\": {\"median\": %.3f, \"samples\": [", i ? "," : "", order[i],
                    Median(values));
        for (size_t j = 0; j < values.size(); ++j) {
            std::printf("%s%.3f", j ? ", " : "", values[j]);
        }
        std::printf("]}");
    }
    std::printf("\n  }\n}\n");
    return 0;
}
