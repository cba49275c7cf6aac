// Compiled only to produce the precompiled headers the components reuse.
