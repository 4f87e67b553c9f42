/*
 * Hands back paths from macros that must be defined when this is compiled, since none of them has
 * a fallback here.
 */
#include "support/BuildPaths.h"

namespace testpaths {

const char* binDir() { return TESSARINE_BIN_DIR; }
const char* calixHelperFake() { return TESSARINE_CALIX_FAKE; }
const char* calixBackend() { return TESSARINE_CALIX_BACKEND_PATH; }
const char* platformOrphanProbe() { return TESSARINE_ORPHAN_PROBE; }
const char* engineSources() { return TESSARINE_ENGINE_SOURCE_DIR; }
const char* decodingCorpus() { return TESSARINE_DECODING_CORPUS; }

} // namespace testpaths
