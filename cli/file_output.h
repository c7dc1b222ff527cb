// Putting finished bytes on disk so that a file appears whole or not at all.
#ifndef VELORIN_CLI_FILE_OUTPUT_H
#define VELORIN_CLI_FILE_OUTPUT_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace velorin::cli {

// Once, before any thread starts: remembers the process's file mode mask,
// which new files get, as files made with open() would.
void RememberUmask();

enum class WriteResult {
    Written,
    Exists,  // without overwrite: the name was taken, at the start or at the last step
    Failed,
    Cancelled,  // stop was set before the file took its name
};

// Writes bytes to a temporary file in path's folder, checks every write,
// syncs and closes it (a full disk may show only there), and only then
// gives it path's name.  Without overwrite an existing path is never
// replaced, even one that appears while writing (Exists); with it, the old
// file is replaced in one step by the complete new one.  On any failure,
// when the name is taken, or when stop is set, the temporary file is removed
// and path is untouched; error holds the system's reason.
WriteResult WriteFileAtomically(const std::string &path, const std::vector<uint8_t> &bytes,
                                bool overwrite, const std::atomic<bool> &stop, std::string &error);

// Every byte to standard output, each write checked.
bool WriteToStandardOutput(const std::vector<uint8_t> &bytes, std::string &error);

// Whether something (a file, a folder, a dangling link) has that name.
bool PathIsTaken(const std::string &path);

}  // namespace velorin::cli

#endif
