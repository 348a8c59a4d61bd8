#pragma once

// The program's exit codes; scripts rely on them, so they never change meaning.
namespace CliExitCode {
constexpr int Success = 0;
constexpr int CommandFailed = 1;
constexpr int Usage = 2;
constexpr int ConnectFailed = 3;
constexpr int AuthFailed = 4;
constexpr int HostKeyRefused = 5;
} // namespace CliExitCode
