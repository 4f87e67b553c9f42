// tessarine-calix-backend: the sound-lab helper that the desktop starts as a
// child process and reaches on 127.0.0.1:8010 with a per-session secret.
#include "HelperEnvironment.h"
#include "HelperServer.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <sodium.h>

int main()
{
    using namespace tessarine::calix;
    // With the signal ignored, writing to a connection the other end has closed fails with an
    // error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // A repeated initialisation returns 1, so just negative values count as failure.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "TESSARINE local helper could not initialise its crypto library\n");
        return 1;
    }
    // Declared outside the try block because the server below needs the folders too.
    HelperFolders folders;
    try {
        folders = helperFoldersUnder(_desktop_data_root());
        createHelperFolders(folders);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "TESSARINE local helper data folders could not be created: %s\n", error.what());
        return 1;
    }
    std::optional<std::string> secret = readLocalSecret();
    if (!secret) {
        std::fprintf(stderr, "TESSARINE local helper secret is missing or invalid\n");
        return 1;
    }
    // The secret moves into the server, so the local optional must not be read after this.
    HelperServer server(std::move(*secret), folders);
    if (!server.bind(kListenHost, kListenPort)) {
        std::fprintf(stderr, "TESSARINE local helper could not listen on %s:%d\n", kListenHost, kListenPort);
        return 1;
    }
    // Exit status 0 stands for a run that returned true.
    return server.run() ? 0 : 1;
}
