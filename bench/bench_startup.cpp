// Start-up: from starting a process to its window's first paint, for the
// tool's window and for a bare Qt Widgets window of the same size, under the
// offscreen platform; and the resident memory at that moment. The runs of the
// two alternate (with a third, the bare window showing one line of text, for
// reference); the first of each is not counted (it fills the file cache).
//
//   bench_startup [--runs N]
#include "bench/bench_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace velmor::bench;

namespace {

struct Run {
    std::int64_t ns = 0;
    long rssKb = 0;
};

// Starts program, waits for its "shown" line, then for it to end.
Run startOnce(const std::string& program, const char* arg = nullptr) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg), nullptr};
    pid_t pid = -1;
    const std::int64_t t0 = nowNs();
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0)
        fail("cannot start " + program + ": " + std::strerror(rc));
    std::string line;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    const std::int64_t t1 = nowNs();
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Run run;
    run.ns = t1 - t0;
    if (line.rfind("shown ", 0) != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(program + " did not report its window shown");
    run.rssKb = std::strtol(line.c_str() + 6, nullptr, 10);
    return run;
}

std::string besideMe(const char* name) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        fail("cannot find this program's directory");
    std::string dir(self, static_cast<std::size_t>(n));
    return dir.substr(0, dir.rfind('/') + 1) + name;
}

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 10;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string tool = besideMe("bench_startup_velmor");
    const std::string bare = besideMe("bench_startup_bare");
    startOnce(tool);
    startOnce(bare);
    startOnce(bare, "--text");
    std::vector<double> toolMs, bareMs, textMs, toolKb, bareKb, textKb;
    for (int i = 0; i < runs; ++i) {
        const Run t = startOnce(tool);
        const Run b = startOnce(bare);
        const Run x = startOnce(bare, "--text");
        toolMs.push_back(double(t.ns) / 1e6);
        toolKb.push_back(double(t.rssKb));
        bareMs.push_back(double(b.ns) / 1e6);
        bareKb.push_back(double(b.rssKb));
        textMs.push_back(double(x.ns) / 1e6);
        textKb.push_back(double(x.rssKb));
    }
    const double tm = medianOf(toolMs), bm = medianOf(bareMs), xm = medianOf(textMs);
    const double tk = medianOf(toolKb), bk = medianOf(bareKb), xk = medianOf(textKb);
    std::printf("start to first paint, median of %d runs: tool window %.1f ms, bare window %.1f ms "
                "(%.2fx)\n",
                runs, tm, bm, tm / bm);
    std::printf("VmRSS when shown, median: tool window %.0f kB, bare window %.0f kB (%.2fx)\n", tk,
                bk, tk / bk);
    std::printf("bare window with one line of text: %.1f ms, %.0f kB\n", xm, xk);
    result("startup_tool_ms", tm);
    result("startup_bare_ms", bm);
    result("startup_ratio", tm / bm);
    result("startup_tool_kb", tk);
    result("startup_bare_kb", bk);
    result("startup_memory_ratio", tk / bk);
    result("startup_text_ms", xm);
    result("startup_text_kb", xk);
    return 0;
}
