#include "CliTerminal.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

// The terminal's state while ReadSecret has switched echo off; written before the flag.
termios g_saved{};
std::atomic<bool> g_echoOff{false};

// Reads up to the line feed with read(2), so nothing beyond the answer is consumed from
// standard input. Bounded by the line length the terminal allows.
bool readLineRaw(std::string& line)
{
    line.clear();
    constexpr size_t kMaxLine = 4096;
    while (line.size() < kMaxLine) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return !line.empty();
        if (c == '\n')
            return true;
        if (c != '\r')
            line += c;
    }
    return true;
}

void prompt(const std::string& text)
{
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace

bool CliTerminal::InputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool CliTerminal::ErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

bool CliTerminal::ReadSecret(const std::string& text, std::string& secret)
{
    // Echo goes off before the prompt shows, so nothing typed after the prompt can be
    // echoed or lost to the mode change; typeahead from before the prompt is dropped.
    termios saved{};
    const bool haveTerm = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerm) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        g_saved = saved;
        g_echoOff = true;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    prompt(text);
    const bool ok = readLineRaw(secret);
    if (haveTerm) {
        // Keeps whatever is typed ahead for the next question.
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        g_echoOff = false;
    }
    return ok;
}

void CliTerminal::RestoreInput()
{
    if (g_echoOff.exchange(false)) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
        std::fputs("\n", stderr);
    }
}

bool CliTerminal::ReadLine(const std::string& text, std::string& line)
{
    prompt(text);
    return readLineRaw(line);
}
