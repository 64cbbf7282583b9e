// The setup helper in its real setting: setupact_host (an installer stand-in)
// loads setupact.dll and calls LaunchAppAndWait on setupact_child.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace {

// Each test starts the host as a separate process with its output sent to a pipe, turns the
// printed lines into a map, and compares entries such as "result" and "stack" with the expected
// text. Child quotes the command that the host is to pass on. The polling form of RunHost lets a
// test act on a window while the host is still inside the call; the short form is for runs that
// need no such help.
const std::string kBin = std::string(LM_BINARY_DIR) + "/";

// Runs setupact_host with `args`; returns its "key: value" lines and sets
// `status` to its exit status. While it runs, `onWait` is called every 50 ms
// until it returns true.
template <typename Poll>
std::map<std::string, std::string> RunHost(const std::string& args, DWORD* status, Poll onWait) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    // Both ends were created inheritable; only the write end is meant for the host, so the read
    // end is taken back before the process starts.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::string commandLine = "\"" + kBin + "setupact_host.exe\" " + args;
    const BOOL started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    std::map<std::string, std::string> lines;
    *status = 0xDEAD;
    EXPECT_TRUE(started) << commandLine;
    if (!started) {
        CloseHandle(readEnd);
        return lines;
    }
    // Read without blocking: Wine's helper processes (the desktop's explorer)
    // may inherit the write end and keep the pipe open after the host ends.
    std::string output;
    // ReadFile on an empty pipe blocks while a writer is open, so each read is made only after the
    // peek has reported bytes.
    auto drain = [&] {
        DWORD available = 0;
        char buffer[512];
        while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available) {
            DWORD got = 0;
            if (!ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) || !got)
                break;
            output.append(buffer, got);
        }
    };
    bool done = false;
    // The wait is also the poll interval: 600 rounds of 50 ms give the host about 30 seconds.
    // Draining in each round keeps a host with much output from stalling on a full pipe.
    for (int i = 0; i < 600 && WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT; ++i) {
        drain();
        if (!done)
            done = onWait();
    }
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
        ADD_FAILURE() << "host did not finish";
        TerminateProcess(process.hProcess, 99);
    }
    GetExitCodeProcess(process.hProcess, status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Picks up what was written after the last poll; for a host that ends within the first 50 ms
    // this is the only read.
    drain();
    CloseHandle(readEnd);
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Splits at the first ": ", so "result: 7" is stored as "result" with "7". Lines without
        // it are skipped, and a repeated key keeps its last value.
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            lines[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return lines;
}

std::map<std::string, std::string> RunHost(const std::string& args, DWORD* status) {
    return RunHost(args, status, [] { return true; });
}

// The number after "key: ", or -1 when the line is missing.
long Number(std::map<std::string, std::string>& out, const char* key) {
    // Indexing adds an empty entry for a missing key, which is why the map is taken by non-const
    // reference.
    const std::string& text = out[key];
    return text.empty() ? -1 : std::strtol(text.c_str(), nullptr, 10);
}

// The outer quotes make the whole command one argument of the host, and the escaped inner ones
// stay in it around the program path, so a directory with spaces still works.
std::string Child(const std::string& args) {
    return "\"\\\"" + kBin + "setupact_child.exe\\\" " + args + "\"";
}

TEST(SetupAct, ExportIsUndecoratedStdcall) {
    DWORD status;
    auto out = RunHost(Child("exit 0"), &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(out["export LaunchAppAndWait"], "found");
    EXPECT_EQ(out["export _LaunchAppAndWait@12"], "absent");
    EXPECT_EQ(out["stack"], "0") << "the callee must remove its 12 bytes of arguments";
    EXPECT_EQ(out["result"], "0");
}

TEST(SetupAct, ReturnsTheChildsExitCode) {
    const struct {
        const char* code;
        // 0xFFFFFFFF read as a signed 32-bit number is -1, the same result that the missing
        // program test expects for a failed start.
        const char* result;
    } cases[] = {{"3", "3"}, {"0", "0"}, {"0x7FFFFFFF", "2147483647"}, {"0xFFFFFFFF", "-1"}};
    for (const auto& c : cases) {
        DWORD status;
        auto out = RunHost(Child(std::string("exit ") + c.code), &status);
        EXPECT_EQ(status, 0u) << c.code;
        EXPECT_EQ(out["result"], c.result) << c.code;
        EXPECT_EQ(out["stack"], "0") << c.code;
    }
}

// The defaults of hasCancel and hasIcon are the opposite of what the test expects, so a box that
// was never inspected cannot pass.
struct Box {
    bool seen = false;
    std::string text;
    bool hasCancel = true;
    bool hasIcon = false;
};

BOOL CALLBACK NoteChild(HWND child, LPARAM context) {
    Box* box = reinterpret_cast<Box*>(context);
    char cls[32] = {};
    GetClassNameA(child, cls, sizeof cls);
    const LONG style = GetWindowLongA(child, GWL_STYLE);
    // The mask leaves just the static control's type, so its other style bits do not affect the
    // comparison.
    if (lstrcmpiA(cls, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON && IsWindowVisible(child))
        box->hasIcon = true;
    return TRUE;
}

TEST(SetupAct, MissingProgramShowsCriticalErrorAndFails) {
    Box box;
    DWORD status;
    auto out = RunHost("Z:\\no\\such\\program.exe", &status, [&box] {
        // "#32770" is the system's dialog class. Until the box exists the callback returns false
        // and is tried again at the next poll.
        HWND window = FindWindowA("#32770", "Critical Error");
        if (!window)
            return false;
        char text[256] = {};
        GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
        box.seen = true;
        box.text = text;
        HWND cancel = GetDlgItem(window, IDCANCEL);
        box.hasCancel = cancel && IsWindowVisible(cancel);
        EnumChildWindows(window, NoteChild, reinterpret_cast<LPARAM>(&box));
        // Posted, not sent, so the test does not wait on the other process. Nothing else here
        // closes the box, and the host would otherwise stay in it until the time limit.
        PostMessageA(window, WM_COMMAND, IDOK, 0);
        return true;
    });
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(box.seen) << "no \"Critical Error\" box appeared";
    EXPECT_EQ(box.text, "CreateProcess failed (0x00000002)");
    EXPECT_FALSE(box.hasCancel);
    EXPECT_TRUE(box.hasIcon);
    EXPECT_EQ(out["result"], "-1");
    EXPECT_EQ(out["stack"], "0");
}

// The child runs for a second, posting ten messages to the host's window and
// invalidating it: the host's thread dispatches them and repaints inside the
// call, and nothing is left for afterwards.
TEST(SetupAct, PumpsTheCallersMessagesWhileWaiting) {
    DWORD status;
    auto out = RunHost("--window " + Child("post 10 100"), &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(out["result"], "7") << "7: the child found the window and posted";
    EXPECT_EQ(out["messages"], "10 0");
    // Windows merges invalidations that arrive before a repaint, so ten of them may give fewer
    // than ten paints.
    EXPECT_GE(Number(out, "paints"), 5);
    // Ten posts 100 ms apart take about 1000 ms; the bound leaves some room for timer error.
    EXPECT_GE(Number(out, "elapsed"), 900) << "the call must wait for the child";
}

} // namespace
