// velmor: the sensor-aware command line (see velmor --help and man velmor).
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/standard_streams.h"

#include <cstdio>
#include <string>
#include <vector>

#ifndef VELMOR_VERSION
#define VELMOR_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    using namespace velmor::cli;
    prepareStandardStreams();
    // The program's own name is left out, so index 0 of the parser's list is the first real
    // argument.
    const ParsedOptions parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    // The error comes before help and version, so velmor --help --bogus ends with BadUsage and
    // prints no help text.
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "velmor: %s\nTry 'velmor --help'.\n", parsed.error.c_str());
        return exit_status::BadUsage;
    }
    if (parsed.options.help) {
        std::fputs(helpText().c_str(), stdout);
        return exit_status::Done;
    }
    if (parsed.options.version) {
        std::printf("velmor %s\n", VELMOR_VERSION);
        return exit_status::Done;
    }
    return runCommand(parsed.options, stdout, stderr);
}
