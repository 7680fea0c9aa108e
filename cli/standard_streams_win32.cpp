// The console's output code page goes back to what it was when velmor ends,
// so that the prompt it was started from is left as it was.
#include "cli/standard_streams.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace velmor::cli {

namespace {

UINT gConsoleCodePage = 0;

void restoreConsoleCodePage() {
    if (gConsoleCodePage)
        SetConsoleOutputCP(gConsoleCodePage);
}

} // namespace

void prepareStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    gConsoleCodePage = GetConsoleOutputCP();
    if (gConsoleCodePage && gConsoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(restoreConsoleCodePage);
    else
        gConsoleCodePage = 0;
}

} // namespace velmor::cli
