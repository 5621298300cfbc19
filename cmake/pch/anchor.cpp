// Compiles the shared precompiled headers; nothing else.
