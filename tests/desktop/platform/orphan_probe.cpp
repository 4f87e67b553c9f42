// Starts a long-running helper, prints its pid and ends at once, so a test
// can check that the helper dies with the process that started it.
#include "platform/HelperLauncher.h"

#include <cstdio>
#include <unistd.h>

int main() {
    tessarine::platform::HelperCommand command;
    command.executable = "/bin/sleep";
    command.arguments = {"30"};
    auto child = tessarine::platform::spawnHelper(command);
    if (child.index() != 0) return 1;
    std::printf("%d\n", static_cast<int>(std::get<0>(child)->pid()));
    std::fflush(stdout);
    _exit(0);  // no destructors: the kernel alone must end the helper
}
