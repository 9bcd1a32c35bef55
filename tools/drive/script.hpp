#pragma once
// The virtual drive's script: one command per line, run in order. Empty lines and
// lines starting with # are skipped.
#include <istream>
#include <stdexcept>
#include <string>

#include "tools/drive/drive_jobs.hpp"

namespace vesparo {

// A script line that cannot be understood.
class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs the commands of `script` until its end or a quit; throws ScriptError,
// DriveError or DriveTimeout, with `lineNumber` telling where it happened.
void runScript(std::istream& script, DriveJobs& drive, int& lineNumber);

}  // namespace vesparo
