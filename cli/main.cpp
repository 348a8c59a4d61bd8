/*
 * Runs CliApp with all arguments but argv[0] and returns its exit status.
 */
#include "cli/CliApp.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    CliApp app;
    return app.Run(args);
}
