// Gives the targets that only precompile headers a source of their own.
