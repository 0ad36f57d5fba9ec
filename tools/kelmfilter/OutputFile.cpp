// SPDX-License-Identifier: MIT
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "StandardStream.h"
#include "Termination.h"
#include "ToolError.h"

namespace kelmfilter {

std::string followLinks(const std::string &path) {
    std::filesystem::path current = path;
    std::vector<std::string> visited{std::filesystem::path(path).lexically_normal().string()};
    std::string chain = path;
    // No further than the kernel follows links in a path: more is as good as a loop.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat status;
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current.string();
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) return current.string();
        current = target.is_absolute() ? target : current.parent_path() / target;
        chain += " -> " + target.string();
        const std::string seen = current.lexically_normal().string();
        if (std::find(visited.begin(), visited.end(), seen) != visited.end()) break;
        visited.push_back(seen);
    }
    throw ToolError(kBadInput, outputName(path) + ": its symbolic links go round in a loop (" + chain +
                                   "): nothing written");
}

namespace {

// The mask can only be read by setting it, so it is set to 0 and put straight back.
mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Six letters or digits, drawn without rand(), whose draws belong to the filters.
std::string randomSuffix() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        // No entropy to be had: the clock, the process and a count tell names apart well enough.
        static uint64_t count = 0;
        const uint64_t mixed = (uint64_t(clock()) + ++count) * 0x9E3779B97F4A7C15ull ^ uint64_t(getpid());
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = uint8_t(mixed >> (8 * i));
    }
    std::string suffix;
    for (unsigned char byte : bytes) suffix += kLetters[byte % (sizeof kLetters - 1)];
    return suffix;
}

// A socket file takes a connection rather than an open().
int connectTo(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL, which the copy below includes.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // close() may change errno, and the caller reports the reason connect() gave.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

// stat() follows links, so a link counts as what it leads to, and one that leads nowhere as
// Absent.
OutputKind outputKindOf(const std::string &path) {
    if (path == kStandardStream) return OutputKind::Stream;
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return OutputKind::Absent;
    if (S_ISDIR(status.st_mode)) return OutputKind::Directory;
    return S_ISREG(status.st_mode) ? OutputKind::Regular : OutputKind::Stream;
}

void checkOutput(const std::string &path) {
    if (path == kStandardStream) {
        if (isatty(STDOUT_FILENO))
            throw ToolError(kUsage, "standard output is a terminal, not a place for a picture: redirect it "
                                    "(> out.png) or pipe it into a viewer (| display)");
        return;
    }
    if (path.empty()) throw ToolError(kUsage, "the output's name is empty");
    followLinks(path);  // a loop fails before any work
    if (path.back() == '/' || outputKindOf(path) == OutputKind::Directory)
        throw ToolError(kBadInput, path + ": names a directory, not a file: give a file to write, or -o " + path +
                                       " to write each input there under its own name");
}

OutputFile::OutputFile(const std::string &path) : name_(outputName(path)) {
    if (path == kStandardStream) {
        file_ = stdout;
        return;
    }
    struct stat existing;
    const bool exists = stat(path.c_str(), &existing) == 0;
    // Opened by the name given: a link under /proc/self/fd (/dev/stdout, a shell's >(...)) names a
    // pipe that no path leads to.
    if (exists && !S_ISREG(existing.st_mode)) {
        const int fd = S_ISSOCK(existing.st_mode) ? connectTo(path) : open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
            const int error = errno;
            if (fd >= 0) close(fd);
            throw ToolError(kBadInput, name_ + ": cannot open: " + std::strerror(error));
        }
        return;
    }

    target_ = followLinks(path);
    const size_t slash = target_.rfind('/');
    directory_ = slash == std::string::npos ? "." : target_.substr(0, slash);
    const int fd = openUnnamed();
    if (fd < 0) throw ToolError(kBadInput, name_ + ": cannot create: " + std::strerror(errno));
    // A new output gets the mode any new file would, a replaced one its own. Owner first, since
    // changing it clears the set-id bits.
    if (exists && geteuid() == 0 && fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        // Kept as root's: the picture is still written.
    }
    fchmod(fd, exists ? existing.st_mode & 07777 : 0666 & ~currentUmask());
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        const int error = errno;
        close(fd);
        discard();
        throw ToolError(kBadInput, name_ + ": cannot write: " + std::strerror(error));
    }
}

int OutputFile::openUnnamed() {
    // A file in the output's folder that has no name until it is complete, so that nothing is left
    // however the process ends; linkat names it through /proc.
    if (access("/proc/self/fd", X_OK) == 0) {
        const int fd = open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        unnamed_ = fd >= 0;
        if (unnamed_) return fd;
        // Elsewhere (a file system without O_TMPFILE) the file has a name from the start.
    }
    return openTemporary(-1);
}

int OutputFile::openTemporary(int unnamed) {
    const size_t slash = target_.rfind('/');
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    termination::SignalsHeld held;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = directory_ + "/." + name + ".tmp-" + randomSuffix();
        // Named pending before it exists: a process killed at any point leaves no file unnamed there.
        termination::setPendingFile(temporary_);
        const int fd = unnamed >= 0 ? (linkUnnamed(unnamed, temporary_) ? unnamed : -1)
                                    : open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        const int error = errno;
        termination::clearPendingFile();
        temporary_.clear();
        errno = error;
        if (error != EEXIST) return -1;
    }
    return -1;
}

OutputFile::~OutputFile() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
    file_ = nullptr;
    discard();
}

void OutputFile::discard() {
    if (temporary_.empty()) return;
    unlink(temporary_.c_str());
    temporary_.clear();
    termination::clearPendingFile();
}

void OutputFile::fail(const std::string &reason) {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
    file_ = nullptr;
    discard();
    throw ToolError(kBadInput, name_ + ": cannot write: " + reason);
}

bool OutputFile::linkUnnamed(int fd, const std::string &name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void OutputFile::commit() {
    const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
    if (!flushed) fail(std::strerror(errno));
    // An unnamed file takes the output's name where there is none yet; over an existing file it
    // takes a temporary name first, which rename then puts in its place whole.
    bool named = false;
    if (unnamed_) {
        named = linkUnnamed(fileno(file_), target_);
        if (!named && (errno != EEXIST || openTemporary(fileno(file_)) < 0)) fail(std::strerror(errno));
    }
    const bool closed = file_ == stdout || std::fclose(file_) == 0;
    const int error = errno;
    file_ = nullptr;
    if (!closed) {
        if (named) unlink(target_.c_str());
        fail(std::strerror(error));
    }
    if (temporary_.empty()) return;
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) fail(std::strerror(errno));
    temporary_.clear();
    termination::clearPendingFile();
}

}  // namespace kelmfilter
