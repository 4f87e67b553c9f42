// The JUCE modules are compiled from their own sources by the module targets
// linked into this archive; this file only gives the archive a translation unit.
