// Many input files scaled into one folder, one file on each processor.
#ifndef VELORIN_CLI_BATCH_H
#define VELORIN_CLI_BATCH_H

#include "size_request.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velorin::cli {

struct BatchSettings {
    SizeRequest size;
    QString outputFolder;
    QByteArray outputFormat;  // empty: each file keeps its own
    bool overwrite = false;
    int jobs = 0;  // 0: one for each processor
};

// Scales every input; reports each failure as one line on standard error
// and goes on with the rest.  Answers how many files failed.
int RunBatch(const QStringList &inputs, const BatchSettings &settings);

}  // namespace velorin::cli

#endif
