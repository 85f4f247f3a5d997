// The platform layer is a set of small units; this file keeps the library non-empty.
