// Compiles the shared precompiled headers (cmake/BuildSpeed.cmake); it holds no code of its own.
