// A stand-in for a command-line tool (ffmpeg, ffprobe or any other) that the tests copy under the
// tool's name. It runs on every platform, where a shell script would not. What it does comes from
// a file beside the copy: the copy's name without extension plus ".fake", one step a line, each a
// word and the rest of the line as its argument (UTF-8):
//   args FILE          write the arguments to FILE, one a line
//   stdout FILE        copy FILE's bytes to standard output; stderr FILE likewise
//   say TEXT           TEXT and a line break to standard output; say-err to standard error
//   count-err N        the numbers 1 to N, one a line, to standard error
//   chatter TEXT       TEXT and a line break to standard output, for ever
//   pid FILE           write the process id to FILE (whole when it appears)
//   touch FILE         create FILE, empty
//   sleep SECONDS      wait
//   exit CODE          end with CODE (the end of the file ends with 0)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

fs::path from_utf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

#if defined(_WIN32)
std::string to_utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}
#endif

fs::path own_path() {
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return fs::path(buffer);
#else
    return fs::read_symlink("/proc/self/exe");
#endif
}

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> args;
#if defined(_WIN32)
    // The arguments as given, not as the ANSI code page can spell them.
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i) args.push_back(to_utf8(wide[i]));
    LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
    (void)argc;
    return args;
}

long process_id() {
#if defined(_WIN32)
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

void put(std::FILE* to, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), to);
    std::fflush(to);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Bytes as given: no CR added before line feeds.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    fs::path steps_file = own_path();
    steps_file.replace_extension(".fake");
    std::ifstream steps(steps_file, std::ios::binary);
    if (!steps) {
        const std::u8string name = steps_file.u8string();
        std::fprintf(stderr, "fake tool: no steps in %s\n",
                     std::string(name.begin(), name.end()).c_str());
        return 125;
    }
    std::string line;
    while (std::getline(steps, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (verb.empty()) {
            continue;
        } else if (verb == "args") {
            std::string text;
            for (const std::string& a : arguments(argc, argv)) text += a + "\n";
            write_file(from_utf8(arg), text);
        } else if (verb == "stdout") {
            put(stdout, read_file(from_utf8(arg)));
        } else if (verb == "stderr") {
            put(stderr, read_file(from_utf8(arg)));
        } else if (verb == "say") {
            put(stdout, arg + "\n");
        } else if (verb == "say-err") {
            put(stderr, arg + "\n");
        } else if (verb == "count-err") {
            std::string text;
            for (long i = 1, n = std::stol(arg); i <= n; ++i) text += std::to_string(i) + "\n";
            put(stderr, text);
        } else if (verb == "chatter") {
            const std::string text = arg + "\n";
            for (;;) {
                if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return 1;
            }
        } else if (verb == "pid") {
            // Written aside and renamed, so a reader never sees half a number.
            const fs::path target = from_utf8(arg);
            fs::path part = target;
            part += ".part";
            write_file(part, std::to_string(process_id()) + "\n");
            std::error_code ec;
            fs::rename(part, target, ec);
        } else if (verb == "touch") {
            write_file(from_utf8(arg), {});
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(arg)));
        } else if (verb == "exit") {
            return std::stoi(arg);
        } else {
            std::fprintf(stderr, "fake tool: unknown step '%s'\n", verb.c_str());
            return 125;
        }
    }
    return 0;
}
