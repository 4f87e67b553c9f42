#include "Run.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv)
{
#if defined(__GLIBC__)
    // Large blocks get mappings of their own, given back when freed: with
    // glibc's moving threshold a closed spectral session stayed resident.
    // The engine sets the same when it starts.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    return tessarine::shell::run(argc, argv);
}
