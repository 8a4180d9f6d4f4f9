# Fails when an application binary exports a symbol of its own: a library it loads would then call
# the application's copy of a function instead of its own (see app/shell/exports.map). What the
# linker copies out of a library into the binary (a copy relocation: `stderr`, a vtable) stays the
# library's and is passed over.
foreach(binary ${BINARIES})
  execute_process(COMMAND nm --dynamic --defined-only ${binary}
                  RESULT_VARIABLE listed OUTPUT_VARIABLE symbols ERROR_VARIABLE problem)
  execute_process(COMMAND readelf --relocs --wide ${binary}
                  RESULT_VARIABLE read OUTPUT_VARIABLE relocations ERROR_VARIABLE problem)
  if(NOT listed EQUAL 0 OR NOT read EQUAL 0)
    message(FATAL_ERROR "Could not list what ${binary} exports: ${problem}")
  endif()
  string(REGEX MATCHALL "_COPY +[0-9a-f]+ +[^ \n]+" copies "${relocations}")
  list(TRANSFORM copies REPLACE "^_COPY +[0-9a-f]+ +" "")
  string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" defined "${symbols}")
  list(TRANSFORM defined REPLACE "^[0-9a-f]+ [A-Za-z] " "")
  list(REMOVE_ITEM defined ${copies})
  if(defined)
    list(LENGTH defined count)
    list(SUBLIST defined 0 5 shown)
    string(REPLACE ";" "\n  " shown "${shown}")
    message(FATAL_ERROR "${binary} exports ${count} symbols of its own, among them:\n  ${shown}")
  endif()
endforeach()
