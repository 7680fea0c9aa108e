#include "serial/posix_lock.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::serial {

namespace {

// Where the lock files go, the first one this user may write; the
// diagnosis of a port in use looks in the same places.
constexpr const char* kLockDirectories[] = {"/var/lock", "/run/lock"};

// A lock file without a process id is being written, or was left half
// written; past this age it is taken as left over.
constexpr time_t kUnreadableStaleSeconds = 30;

std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

Error inUse() {
    return Error{ErrorKind::InUse, EBUSY, std::strerror(EBUSY)};
}

// The process id on the lock's first line (UUCP tools pad it with
// spaces); 0 when there is none.
long lockOwner(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 ? pid : 0;
}

bool processRuns(long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool leftOver(const std::string& file) {
    const long pid = lockOwner(file);
    if (pid > 0)
        return !processRuns(pid);
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 &&
           std::time(nullptr) - st.st_mtime > kUnreadableStaleSeconds;
}

} // namespace

std::string LockFile::nameFor(const std::string& devicePath) {
    std::string name = devicePath.starts_with("/dev/") ? devicePath.substr(5) : devicePath;
    for (char& c : name)
        if (c == '/')
            c = '_';
    return "LCK.." + name;
}

std::optional<Error> LockFile::acquire(const std::string& path) {
    release();
    const char* directory = nullptr;
    for (const char* d : kLockDirectories)
        if (::access(d, W_OK | X_OK) == 0) {
            directory = d;
            break;
        }
    if (!directory)
        return std::nullopt;
    const std::string file = std::string(directory) + "/" + nameFor(canonical(path));
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char host[256] = {};
            ::gethostname(host, sizeof host - 1);
            char text[512];
            const int length =
                std::snprintf(text, sizeof text, "%ld\n%s\n%s\n", static_cast<long>(::getpid()),
                              program_invocation_short_name, host);
            const bool written =
                length > 0 && ::write(fd, text, static_cast<std::size_t>(length)) == length;
            ::close(fd);
            if (!written) {
                ::unlink(file.c_str());
                return std::nullopt; // a full disk: go without a lock
            }
            file_ = file;
            return std::nullopt;
        }
        if (errno != EEXIST)
            return std::nullopt; // the directory refuses us after all: no lock
        if (!leftOver(file))
            return inUse();
        ::unlink(file.c_str());
    }
    return inUse();
}

void LockFile::release() {
    if (file_.empty())
        return;
    ::unlink(file_.c_str());
    file_.clear();
}

} // namespace velmor::serial
