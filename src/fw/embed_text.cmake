# Compiles a text file (a page script) into a function answering its text.
# Included, it defines corvane_embed_text(); run with -P, it writes the source.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${EMBED_INPUT}" _text)
  string(FIND "${_text}" ")corvane_text\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${EMBED_INPUT} contains the raw string delimiter")
  endif()
  set(_source "// Generated from ${EMBED_INPUT}; do not edit.\n#include <string_view>\n\nnamespace ${EMBED_NAMESPACE} {\n\nstd::string_view ${EMBED_FUNCTION}() {\n  static constexpr char kText[] = R\"corvane_text(${_text})corvane_text\";\n  return {kText, sizeof(kText) - 1};\n}\n\n}  // namespace ${EMBED_NAMESPACE}\n")
  if(EXISTS "${EMBED_OUTPUT}")
    file(READ "${EMBED_OUTPUT}" _old)
    if(_old STREQUAL _source)
      return()
    endif()
  endif()
  file(WRITE "${EMBED_OUTPUT}" "${_source}")
  return()
endif()

set(_corvane_embed_script "${CMAKE_CURRENT_LIST_FILE}")
function(corvane_embed_text output input namespace function)
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DEMBED_INPUT=${input} -DEMBED_OUTPUT=${output}
            -DEMBED_NAMESPACE=${namespace} -DEMBED_FUNCTION=${function}
            -P ${_corvane_embed_script}
    DEPENDS "${input}" "${_corvane_embed_script}"
    COMMENT "Embedding ${input}"
    VERBATIM)
endfunction()
