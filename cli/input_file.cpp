/*
 * Opens the input as a stdio stream. A named file is opened close-on-exec, checked to be a regular
 * file, and given a 64 KiB buffer. "-" instead reads all of standard input into bytes_ and serves
 * it from memory through fmemopen, so decoders that seek can still use it. The destructor closes
 * whichever stream was opened.
 */
#include "input_file.h"

#include "pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace velorin::cli {

InputFile::~InputFile()
{
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool InputFile::Open(const std::string &path, std::string &error)
{
    if (path == kStandardStream) {
        return ReadStandardInput(error);
    }
    // O_CLOEXEC keeps the descriptor out of any child process started while the file is open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? "is a folder (use -r to scale what it holds)"
                                      : "not a regular file";
        ::close(fd);
        return false;
    }
    // Once fdopen succeeds, the stream owns fd and the destructor's fclose closes it; on failure
    // fd is still ours and is closed here.
    file_ = ::fdopen(fd, "rb");
    if (file_ == nullptr) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    return true;
}

bool InputFile::ReadStandardInput(std::string &error)
{
    uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0) {
            // A read interrupted by a signal is retried, not reported.
            if (errno == EINTR) {
                continue;
            }
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) {
            break;
        }
        try {
            bytes_.insert(bytes_.end(), buffer, buffer + got);
        } catch (const std::bad_alloc &) {
            error = "not enough memory to hold standard input";
            return false;
        }
    }
    if (bytes_.empty()) {
        error = "standard input is empty";
        return false;
    }
    fromStandardInput_ = true;
    // fmemopen reads bytes_ in place, so bytes_ must not grow or be cleared while file_ is open.
    file_ = ::fmemopen(bytes_.data(), bytes_.size(), "rb");
    if (file_ == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace velorin::cli
