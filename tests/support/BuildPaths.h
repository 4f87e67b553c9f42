#pragma once

// Where this build put its programs, and folders of the source tree. They
// are compiled into one small object: a test naming them carries no path of
// its checkout in its own compile flags, so a fresh clone finds the test's
// objects in the compiler cache.
namespace testpaths {

const char* binDir();
const char* calixHelperFake();
const char* calixBackend();
const char* platformOrphanProbe();
const char* engineSources();
const char* decodingCorpus();

} // namespace testpaths
