#include "Run.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv)
{
#if defined(__GLIBC__)
    // One heap arena, which a trim empties in full: the engine's compute
    // threads would otherwise keep what a closed spectral session freed in
    // heaps of their own. The engine sets the same when it starts.
    mallopt(M_ARENA_MAX, 1);
#endif
    return tessarine::shell::run(argc, argv);
}
