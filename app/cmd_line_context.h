#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/parallel_downloads.h"

namespace curatrix {

// The parsed command line, handed read-only to the selected workflow operation.
struct CCmdLineContext {
    std::string source;
    std::string destination;
    std::string configuration;
    std::string proxy;
    std::string username;
    std::string password;
    std::string locale;
    std::vector<std::string> categoryIds;  // one entry per "c", in command-line order
    bool remote = false;
    bool allowDownload = false;
    bool verbose = false;
    bool authorized = false;
    bool overrideProxy = false;
    bool dryRun = false;   // --dry-run: tell what the run would do and change nothing
    bool json = false;     // --json: the report as one JSON document on standard output
    bool console = false;  // --console: no windows even when a display is there
    // --connections N: downloads from a web source that run at once.
    std::size_t connections = kDefaultConnections;
};

class CConfiguration;

// One mode of operation: returns the run's result (0 success, 1 failure).
using WorkFlowFunction = std::function<int(const CCmdLineContext&, const CConfiguration&)>;

}  // namespace curatrix
