# tamsel_embed_config(<target> <document>): a library with the document's text
# and its first PNG icon as raw RGBA, generated at build time once the
# updater's own code has accepted the document's key.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(tamsel_embed_config target document)
  get_filename_component(document "${document}" ABSOLUTE)
  get_filename_component(document_dir "${document}" DIRECTORY)
  file(READ "${document}" text)
  string(JSON icon_count ERROR_VARIABLE json_error LENGTH "${text}" bundle icon)
  if(json_error)
    message(FATAL_ERROR "${document}: bundle.icon is missing: ${json_error}")
  endif()
  set(icon_file "")
  math(EXPR last "${icon_count} - 1")
  foreach(i RANGE ${last})
    string(JSON icon GET "${text}" bundle icon ${i})
    if(icon_file STREQUAL "" AND icon MATCHES "\\.[pP][nN][gG]$")
      get_filename_component(icon_file "${icon}" ABSOLUTE BASE_DIR "${document_dir}")
    endif()
  endforeach()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND tamsel_check_update_key "${document}"
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/cmake/embed_config.py" "${document}" "${output}"
    DEPENDS "${document}" "${icon_file}" "${PROJECT_SOURCE_DIR}/cmake/embed_config.py" tamsel_check_update_key
    COMMENT "Embedding ${document}"
    VERBATIM)
  add_library(${target} STATIC "${output}")
  target_link_libraries(${target} PRIVATE tamsel_config)
endfunction()
