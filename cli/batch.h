// Many input files scaled into one folder (or a tree of folders), one file
// on each processor.
#ifndef VELORIN_CLI_BATCH_H
#define VELORIN_CLI_BATCH_H

#include "pipeline.h"

#include <string>
#include <vector>

namespace velorin::cli {

struct BatchSettings {
    FileSettings file;
    std::vector<std::string> inputs;
    std::string outputFolder;  // "-": standard output (one input only)
    bool recursive = false;
    std::string nameTemplate;  // "%s_small": %s is the input's name without extension
    int jobs = 0;              // 0: one for each processor
};

// Checks a --name template: answers false and why when it is unusable.
bool CheckNameTemplate(const std::string &nameTemplate, std::string &error);

struct BatchResult {
    int total = 0;
    int done = 0;  // written, or skipped as already there
    int failed = 0;
    int stopSignal = 0;  // SIGINT or SIGTERM when stopped, else 0
};

// Scales every input; reports each failure as one line on standard error
// and goes on with the rest, until a stop is requested.
BatchResult RunBatch(const BatchSettings &settings);

}  // namespace velorin::cli

#endif
