#include "file_output.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velorin::cli {
namespace {

mode_t processUmask = 022;

std::string SystemReason(int code)
{
    return std::strerror(code);
}

bool WriteAll(int fd, const uint8_t *data, size_t size, std::string &error)
{
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = SystemReason(errno);
            return false;
        }
        if (wrote == 0) {
            error = SystemReason(ENOSPC);
            return false;
        }
        data += wrote;
        size -= size_t(wrote);
    }
    return true;
}

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives the temporary file its final name without replacing anything.
// renameat2 does it in one step where the file system allows; else a hard
// link, which also fails on an existing name, then the temporary name goes.
WriteResult RenameNoReplace(const std::string &from, const std::string &to, std::string &error)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return WriteResult::Written;
    }
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return WriteResult::Written;
        }
    }
    if (errno == EEXIST) {
        return WriteResult::Exists;
    }
    error = SystemReason(errno);
    return WriteResult::Failed;
}

}  // namespace

void RememberUmask()
{
    processUmask = ::umask(0);
    ::umask(processUmask);
}

bool PathIsTaken(const std::string &path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

WriteResult WriteFileAtomically(const std::string &path, const std::vector<uint8_t> &bytes,
                                bool overwrite, const std::atomic<bool> &stop, std::string &error)
{
    if (!overwrite && PathIsTaken(path)) {
        return WriteResult::Exists;
    }
    // Hidden, in the same folder (so the rename stays on one file system),
    // and unique.
    std::string temporary = FolderOf(path) + "/." + NameOf(path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = SystemReason(errno);
        return WriteResult::Failed;
    }
    auto discard = [&] {
        ::unlink(temporary.c_str());
    };
    // mkstemp makes the file private; results get what open() would give.
    if (::fchmod(fd, 0666 & ~processUmask) != 0 ||
        !WriteAll(fd, bytes.data(), bytes.size(), error)) {
        if (error.empty()) {
            error = SystemReason(errno);
        }
        ::close(fd);
        discard();
        return WriteResult::Failed;
    }
    if (::fsync(fd) != 0) {
        error = SystemReason(errno);
        ::close(fd);
        discard();
        return WriteResult::Failed;
    }
    if (::close(fd) != 0) {
        error = SystemReason(errno);
        discard();
        return WriteResult::Failed;
    }
    if (stop.load()) {
        discard();
        return WriteResult::Cancelled;
    }
    if (overwrite) {
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            error = SystemReason(errno);
            discard();
            return WriteResult::Failed;
        }
    } else if (const WriteResult named = RenameNoReplace(temporary, path, error);
               named != WriteResult::Written) {
        discard();
        return named;
    }
    // The new name itself is made durable with the folder; a failure here
    // leaves a complete file, so it is not reported.
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return WriteResult::Written;
}

bool WriteToStandardOutput(const std::vector<uint8_t> &bytes, std::string &error)
{
    return WriteAll(STDOUT_FILENO, bytes.data(), bytes.size(), error);
}

}  // namespace velorin::cli
