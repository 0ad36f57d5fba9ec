// SPDX-License-Identifier: MIT
#include "ToolFixture.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <png.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

// mkdtemp fills in the six X characters in place, so the pattern has to be a writable array, not a
// string literal. The finished name is unique, so tests running side by side do not share a
// directory.
void ToolTest::SetUp() {
    char pattern[] = "/tmp/kelmfilter-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
}

void ToolTest::TearDown() {
    // Unmounting comes before the removal, because a directory that is still a mount point cannot
    // be deleted. MNT_DETACH takes the mount out of the tree even while a process still uses it.
    for (const std::string &point : mounted_) umount2(point.c_str(), MNT_DETACH);
    std::filesystem::remove_all(directory);
}

// Returns false and puts the reason in *why when the mount fails, for instance for want of
// privilege; *why is left alone on success. A size of 16 becomes the option "size=16k".
bool ToolTest::mountSmallDisk(const std::string &name, int kilobytes, std::string *why) {
    std::filesystem::create_directory(path(name));
    const std::string options = "size=" + std::to_string(kilobytes) + "k";
    if (mount("kelmfilter-test", path(name).c_str(), "tmpfs", 0, options.c_str()) != 0) {
        *why = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + ")";
        return false;
    }
    // Recorded only once the mount has succeeded, so that TearDown unmounts exactly what was
    // mounted.
    mounted_.push_back(path(name));
    return true;
}

namespace {

// Refuses openat(..., O_TMPFILE) as a file system without such files does.
bool refuseUnnamedFiles() {
    // O_TMPFILE contains the O_DIRECTORY bit. Without masking it out, the any-bit test below would
    // refuse ordinary directory opens as well.
    const uint32_t tmpfileBit = uint32_t(O_TMPFILE & ~O_DIRECTORY);
    // The last two numbers of a jump say how many instructions to skip when the test holds and
    // when it does not. A call other than openat skips 3 and lands on ALLOW; an openat without the
    // bit skips 1 and lands there too. Only an openat with the bit falls through to the EOPNOTSUPP
    // return. Adding an instruction means recounting these offsets.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // the flags' low word
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, tmpfileBit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // The kernel takes a filter from an unprivileged process only after no_new_privs is set, hence
    // the order. A filter cannot be removed and outlives exec, so this must be called in the
    // forked child, not in the test process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// A file that cannot be opened gives an empty string rather than an error.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ToolRun ToolTest::run(const std::vector<std::string> &arguments, const std::string &executable) const {
    return launch(arguments, executable, {});
}

ToolRun ToolTest::runWith(const std::vector<std::string> &arguments, const Streams &streams) const {
    return launch(arguments, "", streams);
}

// Forks the tool and returns without waiting for it. A negative pid in the result means that
// nothing was started. *terminal is written only when one of the streams is a terminal, so callers
// set it to -1 beforehand, and the descriptor is then theirs to close.
StartedTool ToolTest::startWith(const std::vector<std::string> &arguments, const std::string &executable,
                                const Streams &streams, int *terminal) const {
    const std::string program = executable.empty() ? KELMFILTER : executable;
    StartedTool tool;
    // The output files lie beside the test's directory, not in it, so that entries() lists only
    // what the test and the tool made: /tmp/kelmfilter-test-Ab12Cd gets
    // /tmp/kelmfilter-test-Ab12Cd.out. The names depend on the directory alone, so one tool is
    // finished before the next is started.
    tool.outPath = directory + "/../" + std::filesystem::path(directory).filename().string() + ".out";
    tool.errPath = tool.outPath + ".err";
    // Under an emulator (scripts/test-emulated.sh) the tool runs under it too, on the same emulated
    // processor: exec alone would run it on the real one.
    const char *emulator = std::getenv("KELMFILTER_TEST_EMULATOR");
    // These pointers borrow from program, arguments and the environment, which all outlive the
    // fork. execvp wants the list to end with a null pointer. With an emulator set, argv[0] is the
    // emulator and the tool becomes its first argument.
    std::vector<char *> argv;
    if (emulator != nullptr && *emulator != '\0') argv.push_back(const_cast<char *>(emulator));
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    std::string terminalPath;
    if (streams.inputIsATerminal || streams.outputIsATerminal || streams.errorIsATerminal) {
        *terminal = posix_openpt(O_RDWR | O_NOCTTY);
        // The terminal's other end cannot be opened by name until grantpt and unlockpt have both
        // succeeded.
        if (*terminal < 0 || grantpt(*terminal) != 0 || unlockpt(*terminal) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return {-1, "", ""};
        }
        terminalPath = ptsname(*terminal);
    }
    // Without a named input the tool reads /dev/null and meets end of file at once, instead of
    // waiting on the test's own standard input.
    const std::string inPath = streams.input.empty() ? "/dev/null" : path(streams.input);
    tool.pid = fork();
    if (tool.pid == 0) {
        const int in = streams.inputIsATerminal ? open(terminalPath.c_str(), O_RDONLY | O_NOCTTY)
                                                : open(inPath.c_str(), O_RDONLY);
        const int out = streams.outputIsATerminal ? open(terminalPath.c_str(), O_WRONLY | O_NOCTTY)
                                                  : open(tool.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = streams.errorIsATerminal ? open(terminalPath.c_str(), O_WRONLY | O_NOCTTY)
                                                 : open(tool.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit rather than exit, so that the child neither runs the test program's exit handlers
        // nor flushes its copy of buffered output. Status 126 stands for a failed preparation and
        // 127 for a failed exec, as in a shell.
        if (in < 0 || out < 0 || err < 0 || chdir(directory.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The address space limit, the processor choice and the filter are set after the fork, so
        // they bind the child alone, and exec keeps them.
        if (streams.addressSpaceLimit != 0) {
            const rlimit limit{rlim_t(streams.addressSpaceLimit), rlim_t(streams.addressSpaceLimit)};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        // Processor 0 is a valid choice, so a negative number is what means no restriction.
        if (streams.onlyProcessor >= 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(streams.onlyProcessor, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(126);
        }
        if (streams.withoutUnnamedFiles && !refuseUnnamedFiles()) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return tool;
}

// The caller owes a finish() for each tool started, which reaps the process and removes its output
// files.
StartedTool ToolTest::start(const std::vector<std::string> &arguments, const Streams &streams) const {
    int terminal = -1;
    return startWith(arguments, "", streams, &terminal);
}

// Waits first, so that the files are complete when they are read. A signal is reported as 128 plus
// its number, so a tool killed by signal 9 gives 137. A stream that went to a terminal has no
// file, and its text comes back empty.
ToolRun ToolTest::finish(const StartedTool &tool) const {
    int status = 0;
    waitpid(tool.pid, &status, 0);
    ToolRun result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(tool.outPath),
                   slurp(tool.errPath)};
    std::remove(tool.outPath.c_str());
    std::remove(tool.errPath.c_str());
    return result;
}

ToolRun ToolTest::launch(const std::vector<std::string> &arguments, const std::string &executable,
                         const Streams &streams) const {
    int terminal = -1;
    const StartedTool tool = startWith(arguments, executable, streams, &terminal);
    // What the tool writes to a terminal is read as it comes, so that it never waits for room.
    // The test holds the terminal open too, so that read() waits for the tool rather than failing
    // before the tool has opened it, and fails only once both have closed it.
    std::string written;
    std::thread reader;
    int heldOpen = -1;
    if (streams.errorIsATerminal && terminal >= 0) {
        heldOpen = open(ptsname(terminal), O_RDWR | O_NOCTTY);
        // The thread uses written and terminal by reference, so it has to be joined before this
        // function returns.
        reader = std::thread([&] {
            char buffer[4096];
            for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) written.append(buffer, size_t(got));
        });
    }
    // The reader must already be running here: finish() blocks until the tool exits, and a tool
    // facing a full terminal would not exit.
    ToolRun result = tool.pid < 0 ? ToolRun{-1, "", ""} : finish(tool);
    if (reader.joinable()) {
        // Closing comes before joining: while heldOpen is open, read() keeps waiting and join()
        // would never return. Only after the join is written complete and free to read.
        close(heldOpen);
        reader.join();
        result.err = written;
    }
    if (terminal >= 0) close(terminal);
    return result;
}

// EXPECT_EQ records a failure but does not stop the test, so the caller still gets the result and
// carries on.
ToolRun ToolTest::runOrDie(const std::vector<std::string> &arguments) const {
    ToolRun result = run(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
}

void ToolTest::writePng(const std::string &name, const RawPng &png) const {
    FILE *file = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(writer);
    // The rows are packed end to end, so their length follows from the total: 24 bytes over a
    // height of 2 make rows of 12. The height must not be zero.
    const size_t rowBytes = png.rows.size() / png.height;
    std::vector<png_bytep> rows;
    for (uint32_t y = 0; y < png.height; ++y) rows.push_back(const_cast<png_bytep>(png.rows.data()) + y * rowBytes);
    // Everything with a destructor is made before setjmp, so that libpng's longjmp skips none.
    std::vector<png_color> palette;
    // Three bytes make one colour, and an incomplete triple at the end is dropped: 7 bytes give 2
    // colours.
    for (size_t i = 0; i + 2 < png.palette.size(); i += 3)
        palette.push_back({png.palette[i], png.palette[i + 1], png.palette[i + 2]});
    // libpng reports an error by jumping back here, where setjmp then returns non-zero. The jump
    // works only while this function is still running.
    if (setjmp(png_jmpbuf(writer))) {
        png_destroy_write_struct(&writer, &info);
        std::fclose(file);
        FAIL() << "libpng could not write " << name;
    }
    png_init_io(writer, file);
    // libpng's default limits on width and height would otherwise reject very large images.
    png_set_user_limits(writer, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(writer, info, png.width, png.height, png.bitDepth, png.colorType,
                 png.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(writer, info, palette.data(), int(palette.size()));
    if (!png.paletteAlpha.empty())
        png_set_tRNS(writer, info, png.paletteAlpha.data(), int(png.paletteAlpha.size()), nullptr);
    png_color_16 grey{};
    grey.gray = png_uint_16(png.transparentGrey);
    // Zero is a usable transparent grey, so only a negative value means that there is none.
    if (png.transparentGrey >= 0) png_set_tRNS(writer, info, nullptr, 0, &grey);
    png_set_rows(writer, info, rows.data());
    // This writes everything held in info, so each png_set call has to come before it, and the row
    // pointers must stay valid until it returns.
    png_write_png(writer, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&writer, &info);
    std::fclose(file);
}

void ToolTest::writeWords(const std::string &name, uint32_t width, uint32_t height,
                          const std::vector<uint32_t> &words) const {
    RawPng png{PNG_COLOR_TYPE_RGB_ALPHA, 8, width, height, {}, {}, {}, -1, false};
    // A word holds alpha in its top byte, then red, green and blue, while PNG stores red first and
    // alpha last: 0x80FF0010 becomes FF 00 10 80.
    for (uint32_t word : words)
        png.rows.insert(png.rows.end(), {uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), uint8_t(word >> 24)});
    writePng(name, png);
}

// Reads a PNG into words laid out as writeWords takes them. When the file cannot be read, the test
// is marked as failed, the result is empty and *width and *height stay as they were.
std::vector<uint32_t> ToolTest::readWords(const std::string &name, uint32_t *width, uint32_t *height) const {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path(name).c_str())) {
        ADD_FAILURE() << "cannot read " << name << ": " << image.message;
        return {};
    }
    // The tool writes 8-bit RGB or RGBA; read anything else and the comparison below would be
    // meaningless. RGB reads as opaque RGBA.
    EXPECT_TRUE(image.format == PNG_FORMAT_RGBA || image.format == PNG_FORMAT_RGB)
        << name << " is not an 8-bit RGB or RGBA PNG";
    // Setting the format between the begin and finish calls asks libpng to convert. It must
    // precede PNG_IMAGE_SIZE, which works out the buffer from the format: at 4 bytes a pixel, 3 by
    // 2 pixels need 24 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr);
    if (width != nullptr) *width = image.width;
    if (height != nullptr) *height = image.height;
    std::vector<uint32_t> words;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        words.push_back(uint32_t(bytes[i + 3]) << 24 | uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 |
                        bytes[i + 2]);
    return words;
}

std::vector<uint8_t> ToolTest::readBytes(const std::string &name) const {
    const std::string contents = slurp(path(name));
    return std::vector<uint8_t>(contents.begin(), contents.end());
}

void ToolTest::writeBytes(const std::string &name, const std::vector<uint8_t> &bytes) const {
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// Lists one level only, subdirectories included. The names are sorted because directory iteration
// has no defined order, and tests can then compare whole lists.
std::vector<std::string> ToolTest::entries(const std::string &subdirectory) const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(subdirectory.empty() ? directory : path(subdirectory)))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void ToolTest::writeJpeg(const std::string &name, uint32_t width, uint32_t height, const std::vector<uint8_t> &pixels,
                         int pixelFormat, int subsampling, int quality, int flags) const {
    tjhandle encoder = tjInitCompress();
    // A null buffer with size zero makes TurboJPEG allocate the output itself, which is why tjFree
    // releases it. The 0 after the width means rows without padding.
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(encoder, pixels.data(), int(width), 0, int(height), pixelFormat, &jpeg, &size, subsampling,
                          quality, flags),
              0)
        << tjGetErrorStr2(encoder);
    writeBytes(name, std::vector<uint8_t>(jpeg, jpeg + size));
    tjFree(jpeg);
    tjDestroy(encoder);
}

std::vector<uint32_t> ToolTest::readJpegWords(const std::string &name, uint32_t *width, uint32_t *height) const {
    std::vector<uint8_t> jpeg = readBytes(name);
    tjhandle decoder = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colourSpace = 0;
    std::vector<uint32_t> words;
    if (tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colourSpace) == 0) {
        // Widening w first keeps the product from overflowing int on large images.
        std::vector<uint8_t> bytes(size_t(w) * h * 4);
        if (tjDecompress2(decoder, jpeg.data(), jpeg.size(), bytes.data(), w, 0, h, TJPF_BGRA, 0) == 0)
            for (size_t i = 0; i < bytes.size(); i += 4)
                words.push_back(uint32_t(bytes[i + 3]) << 24 | uint32_t(bytes[i + 2]) << 16 |
                                uint32_t(bytes[i + 1]) << 8 | bytes[i]);
    }
    // An empty result stands for failure of either decoding step. The message is fetched before
    // tjDestroy, since it belongs to the decoder.
    if (words.empty()) ADD_FAILURE() << "TurboJPEG cannot read " << name << ": " << tjGetErrorStr2(decoder);
    tjDestroy(decoder);
    if (width != nullptr) *width = uint32_t(w);
    if (height != nullptr) *height = uint32_t(h);
    return words;
}

// Lays words out in the byte order TurboJPEG calls TJPF_BGRA, lowest byte first: 0xFF302010
// becomes 10 20 30 FF. readJpegWords does the reverse.
std::vector<uint8_t> bgraBytes(const std::vector<uint32_t> &words) {
    std::vector<uint8_t> bytes;
    for (uint32_t word : words)
        bytes.insert(bytes.end(), {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)});
    return bytes;
}

// Alpha is ignored: 0xFF102030 against 0x00102833 differs by 0, 8 and 3, so the result is 8. Lists
// of different lengths give 256, more than two bytes can differ by, so that they fail whatever
// tolerance up to 255 a test allows.
int largestChannelDifference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    if (a.size() != b.size()) return 256;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift : {16, 8, 0})
            largest = std::max(largest, std::abs(int(a[i] >> shift & 0xFF) - int(b[i] >> shift & 0xFF)));
    return largest;
}

// The /proc/PID/stat of a process, or "" once it has gone: a stream's read of a process that ends
// meanwhile fails with ESRCH, which libstdc++ throws from underflow whatever the stream's exceptions.
static std::string statOf(const std::string &processDirectory) {
    const int fd = open((processDirectory + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char buffer[1024];
    const ssize_t length = read(fd, buffer, sizeof buffer);
    close(fd);
    return length > 0 ? std::string(buffer, size_t(length)) : "";
}

// Finds direct children only, not their descendants, as they stand while /proc is being walked; a
// process that ends meanwhile is skipped.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = statOf(entry.path().string());
        // pid (name) state ppid ...: the name may hold spaces and parentheses, the last ')' ends it.
        const size_t end = stat.rfind(')');
        if (end == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        // For "42 (a) b) S 7" the scan starts after the last parenthesis and reads state S and
        // parent 7.
        if (std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent) == 2 && parent == pid)
            children.push_back(pid_t(std::atoi(name.c_str())));
    }
    return children;
}

// Matches part anywhere in the path that a descriptor points to. The error codes turn a process
// that cannot be inspected into false, and a descriptor closed during the walk into one that is
// passed over.
bool hasFileOpenIn(pid_t pid, const std::string &part) {
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().find(part) != std::string::npos) return true;
    }
    return false;
}

bool pluginHasPrimitive(const std::string &name) {
    // Being static, the library is opened once, on the first call, and stays loaded. A failed open
    // is remembered as well, and every later call then returns false.
    static void *library = dlopen(KELM_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    return library != nullptr && dlsym(library, name.c_str()) != nullptr;
}
