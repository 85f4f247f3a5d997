// Carries the libraries' precompiled headers; nothing of its own.
