// Host-tool bridge for tests running under Wine. Copied into the prefix as
// C:\lmhost\<tool>.exe (on the Windows PATH), it runs the Linux program
// <tool> with the same arguments and standard handles and returns its exit
// status, so a test can run `ffmpeg ...` the same way in both trees.
// Arguments that are absolute Windows paths ("C:\x", "C:/x") are passed as
// the Linux paths Wine maps them to; the Linux program starts in the
// directory that is the Windows current directory. Wine starts the Linux
// program with this process's Linux descriptors 0-2, not with its Windows
// standard handles, so the handles are passed on as described in main().
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Wine's own entry points (ntdll and kernel32); absent on Windows.
using SpawnFn = LONG(WINAPI*)(char* const argv[], int wait);
using UnixNameFn = char*(CDECL*)(const WCHAR* dosName);
using HandleToFdFn = LONG(CDECL*)(HANDLE handle, unsigned access, int* unixFd, unsigned* options);
using CompareFn = BOOL(WINAPI*)(HANDLE first, HANDLE second);

std::string Utf8(const std::wstring& text) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
    return out;
}

bool IsDrivePath(const std::wstring& arg) {
    return arg.size() >= 3 && ((arg[0] | 0x20) >= L'a' && (arg[0] | 0x20) <= L'z') &&
           arg[1] == L':' && (arg[2] == L'\\' || arg[2] == L'/');
}

// The Linux path of a Windows path; empty when Wine has none.
std::string UnixName(UnixNameFn toUnix, const std::wstring& path) {
    char* name = toUnix(path.c_str());
    if (!name)
        return std::string();
    std::string out(name);
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

struct Relay {
    Relay(DWORD which_, unsigned access_, const char* redirect_)
        : which(which_), access(access_), redirect(redirect_) {}

    DWORD which;
    unsigned access;
    const char* redirect;
    HANDLE handle = nullptr;
    std::wstring file;    // temporary file standing in for a pipe
    std::string unixFile; // its Linux path
    bool copyBack = false;

    char Descriptor() const { return which == STD_OUTPUT_HANDLE ? '1' : '2'; }
};

bool MakeTempFile(std::wstring& path) {
    WCHAR dir[MAX_PATH], name[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, dir) || !GetTempFileNameW(dir, L"lmh", 0, name))
        return false;
    path = name;
    return true;
}

// Reads `from` to its end into the file.
bool CopyHandleToFile(HANDLE from, const std::wstring& path) {
    HANDLE to = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (to == INVALID_HANDLE_VALUE)
        return false;
    char buffer[65536];
    DWORD got = 0, put = 0;
    bool ok = true;
    while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        if (!WriteFile(to, buffer, got, &put, nullptr) || put != got) {
            ok = false;
            break;
        }
    }
    CloseHandle(to);
    return ok;
}

// Writes the whole file to `to`; a reader that has gone away ends the copy.
void CopyFileToHandle(const std::wstring& path, HANDLE to) {
    HANDLE from = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (from == INVALID_HANDLE_VALUE)
        return;
    char buffer[65536];
    DWORD got = 0, put = 0;
    while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        if (!WriteFile(to, buffer, got, &put, nullptr))
            break;
    }
    CloseHandle(from);
}

} // namespace

int main() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto spawn = reinterpret_cast<SpawnFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "__wine_unix_spawnvp")));
    auto toUnix = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
    if (!spawn || !toUnix) {
        std::fprintf(stderr, "hostexec: not running under Wine\n");
        return 126;
    }

    WCHAR module[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring tool(module, length);
    tool = tool.substr(tool.find_last_of(L"\\/") + 1);
    if (tool.size() > 4 && _wcsicmp(tool.c_str() + tool.size() - 4, L".exe") == 0)
        tool.resize(tool.size() - 4);

    WCHAR cwd[MAX_PATH];
    const DWORD cwdLength = GetCurrentDirectoryW(MAX_PATH, cwd);
    std::string unixCwd = cwdLength ? UnixName(toUnix, std::wstring(cwd, cwdLength)) : "";
    if (unixCwd.empty())
        unixCwd = "/";

    int argc = 0;
    LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!wargv) {
        std::fprintf(stderr, "hostexec: cannot read the command line\n");
        return 126;
    }
    // Each standard handle reaches the Linux program as a descriptor: a file
    // handle through its own Linux descriptor, reopened as /proc/$PPID/fd/<n>;
    // a pipe (which has none) through a temporary file, filled from the pipe
    // before the run (input) or copied into it afterwards (output). A console
    // stays as it is.
    auto handleToFd = reinterpret_cast<HandleToFdFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_server_handle_to_fd")));
    auto sameObject = reinterpret_cast<CompareFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernelbase.dll"), "CompareObjectHandles")));
    Relay relays[3] = {{STD_INPUT_HANDLE, FILE_READ_DATA, "0<"},
                       {STD_OUTPUT_HANDLE, FILE_WRITE_DATA, "1>>"},
                       {STD_ERROR_HANDLE, FILE_WRITE_DATA, "2>>"}};
    std::string reopen;
    for (Relay& relay : relays) {
        relay.handle = GetStdHandle(relay.which);
        if (!relay.handle || relay.handle == INVALID_HANDLE_VALUE ||
            GetFileType(relay.handle) == FILE_TYPE_CHAR)
            continue;
        int fd = -1;
        if (handleToFd && handleToFd(relay.handle, relay.access, &fd, nullptr) == 0 && fd >= 0) {
            reopen +=
                std::string(" ") + relay.redirect + "\"/proc/$PPID/fd/" + std::to_string(fd) + "\"";
            continue;
        }
        if (GetFileType(relay.handle) != FILE_TYPE_PIPE)
            continue;
        if (relay.which == STD_ERROR_HANDLE && relays[1].copyBack && sameObject &&
            sameObject(relay.handle, relays[1].handle)) {
            reopen += " 2>&1"; // `2>&1` into the same pipe: one file keeps the order
            continue;
        }
        if (!MakeTempFile(relay.file) || (relay.unixFile = UnixName(toUnix, relay.file)).empty()) {
            std::fprintf(stderr, "hostexec: no temporary file for a pipe\n");
            return 126;
        }
        if (relay.which == STD_INPUT_HANDLE) {
            if (!CopyHandleToFile(relay.handle, relay.file)) {
                std::fprintf(stderr, "hostexec: cannot read standard input\n");
                return 126;
            }
            reopen += " 0<\"" + relay.unixFile + "\"";
        } else {
            relay.copyBack = true;
            reopen += std::string(" ") + relay.Descriptor() + ">\"" + relay.unixFile + "\"";
        }
    }

    // sh -c 'exec <redirections> || exit 126; cd "$0" && exec "$@"' CWD TOOL ARGS...
    const std::string script =
        (reopen.empty() ? std::string() : "exec" + reopen + " || exit 126; ") +
        "cd \"$0\" && exec \"$@\"";
    std::vector<std::string> args = {"/bin/sh", "-c", script, unixCwd, Utf8(tool)};
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg(wargv[i]);
        std::string mapped = IsDrivePath(arg) ? UnixName(toUnix, arg) : std::string();
        args.push_back(mapped.empty() ? Utf8(arg) : mapped);
    }
    LocalFree(wargv);

    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    const int status = static_cast<int>(spawn(argv.data(), 1));
    for (Relay& relay : relays) {
        if (relay.copyBack)
            CopyFileToHandle(relay.file, relay.handle);
        if (!relay.file.empty())
            DeleteFileW(relay.file.c_str());
    }
    return status;
}
