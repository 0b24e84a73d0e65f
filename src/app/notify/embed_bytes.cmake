# Run with -P: writes a C++ source whose function answers the bytes of a file.
file(READ "${EMBED_INPUT}" _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
file(WRITE "${EMBED_OUTPUT}" "// Generated from ${EMBED_INPUT}; do not edit.\n#include \"app/notify/toast_identity.hpp\"\n\nnamespace corvane::notifications {\n\nnamespace {\nconst uint8_t kBytes[] = {${_bytes}};\n}  // namespace\n\nstd::span<const uint8_t> ${EMBED_FUNCTION}() {\n  return kBytes;\n}\n\n}  // namespace corvane::notifications\n")
