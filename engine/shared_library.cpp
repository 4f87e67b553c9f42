// The shared library is the engine archive linked whole; see exports.map.
