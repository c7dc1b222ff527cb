// The input as a stdio stream: a file, or standard input's bytes in memory
// (the decoders of some formats seek).
#ifndef VELORIN_CLI_INPUT_FILE_H
#define VELORIN_CLI_INPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velorin::cli {

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;
    ~InputFile();

    // path is a regular file's, or "-" for standard input.
    bool Open(const std::string &path, std::string &error);

    std::FILE *File() const { return file_; }
    // Standard input's bytes, or null for a file.
    const std::vector<uint8_t> *Bytes() const { return fromStandardInput_ ? &bytes_ : nullptr; }

private:
    bool ReadStandardInput(std::string &error);

    std::FILE *file_ = nullptr;
    std::vector<uint8_t> bytes_;
    bool fromStandardInput_ = false;
};

}  // namespace velorin::cli

#endif
