# The rooms check on small trees, one case each: the path of one file below src/transfer/, what it
# includes, and the verdict: "ok", "crosses" (refused, naming the file and the include) or
# "unplaced" (refused, naming the file as outside every known room).
#
#   cmake -DCHECK=<rooms_check.cmake> -DWORK=<scratch folder> -P rooms_check_test.cmake

cmake_minimum_required(VERSION 3.25)

set(cases
  "sender/a.cpp|transfer/sender/b.hpp|ok"
  "sender/a.cpp|transfer/connection/control.hpp|ok"
  "receiver/a.cpp|transfer/shared/progress.hpp|ok"
  "local_copy/a.cpp|transfer/connection/job_wait.hpp|ok"
  "connection/a.cpp|transfer/shared/blocking_task.hpp|ok"
  "sender/a.cpp|models/manifest.hpp|ok"
  "sender/a.cpp|transfer/receiver/receive_job.hpp|crosses"
  "receiver/a.hpp|transfer/sender/save.hpp|crosses"
  "local_copy/a.cpp|transfer/sender/source.hpp|crosses"
  "local_copy/a.cpp|transfer/receiver/paths.hpp|crosses"
  "connection/a.cpp|transfer/sender/sender.hpp|crosses"
  "shared/a.cpp|transfer/connection/control.hpp|crosses"
  "sender/a.cpp|transfer/flat.hpp|crosses"
  "a.cpp|common/result.hpp|unplaced"
  "elsewhere/a.cpp|common/result.hpp|unplaced"
)

set(failures "")
set(index 0)
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 target)
  list(GET fields 2 verdict)
  math(EXPR index "${index} + 1")
  set(root ${WORK}/case-${index})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/src/transfer/${file} "#pragma once\n\n#include \"${target}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${CHECK}
    RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(verdict STREQUAL "ok")
    if(NOT code EQUAL 0)
      list(APPEND failures "${file} including ${target} was refused:\n${output}")
    endif()
    continue()
  endif()
  if(verdict STREQUAL "crosses")
    set(expected "src/transfer/${file} includes ${target}")
  else()
    set(expected "src/transfer/${file} lies in")
  endif()
  # CMake may wrap the check's message; compare it with its line breaks undone.
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  string(FIND "${flat}" "${expected}" at)
  if(code EQUAL 0 OR at EQUAL -1)
    list(APPEND failures
      "${file} including ${target} was not refused with \"${expected}\":\n${output}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
