#pragma once
// LX_EXPORT marks the public API. libluxwire.so is built with hidden visibility, so only what
// carries the mark (classes with their members, functions, variables) is exported; the static
// layers that tests link see no difference.
#if defined(__GNUC__) || defined(__clang__)
#define LX_EXPORT [[gnu::visibility("default")]]
#else
#define LX_EXPORT
#endif
