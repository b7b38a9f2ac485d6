#pragma once

// Why a HEX file could not be read, on this platform, looked up only once the load failed.

// In a few words: "no such file", "is a directory, not a HEX file", "permission denied".
// nullptr when the path shows no reason of its own (a device, which the loader names itself).
const char* whyUnreadable(const char* path);

// Whether path names a regular file that starts as a HEX file does, with ':' (after a byte
// order mark, if any): the port argument of a run whose two arguments were swapped.
bool looksLikeHexFile(const char* path);
