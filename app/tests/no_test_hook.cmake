# Installs the build into PREFIX and fails when the installed application carries the test-only
# control hook (it reads the descriptor named by HB_TEST_CONTROL_FD).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "Installing the build into ${PREFIX} failed")
endif()
file(GLOB_RECURSE binaries ${PREFIX}/*/${BINARY_NAME})
if(NOT binaries)
  message(FATAL_ERROR "The installed application ${BINARY_NAME} was not found under ${PREFIX}")
endif()
foreach(binary ${binaries})
  file(STRINGS ${binary} hook REGEX "HB_TEST_CONTROL_FD" LIMIT_COUNT 1)
  if(hook)
    message(FATAL_ERROR "The installed ${binary} carries the test control hook")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
