# Keeps the arrows between the rooms of src/transfer/ one way: the sender, the receiver and the
# local copy use the connection and the shared pieces but never each other, the connection uses
# only the shared pieces, and the shared pieces nothing else of the transfer. Every file lives in
# a room and names what it includes by its room.
#
#   cmake -DROOT=<folder holding src/transfer> -P rooms_check.cmake
# Fails listing every file that breaks the rule.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "Pass -DROOT=<folder holding src/transfer>.")
endif()

set(uses_shared shared)
set(uses_connection connection shared)
set(uses_sender sender connection shared)
set(uses_receiver receiver connection shared)
set(uses_local_copy local_copy connection shared)

set(base ${ROOT}/src/transfer)
file(GLOB_RECURSE files RELATIVE ${base} ${base}/*)
list(SORT files)
set(faults "")
foreach(file ${files})
  if(NOT file MATCHES "^([^/]+)/")
    list(APPEND faults "src/transfer/${file} lies in no room")
    continue()
  endif()
  set(room ${CMAKE_MATCH_1})
  if(NOT DEFINED uses_${room})
    list(APPEND faults "src/transfer/${file} lies in an unknown room ${room}/")
    continue()
  endif()
  file(STRINGS ${base}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]transfer/")
  foreach(line ${includes})
    string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]*)[\">].*$" "\\1" target "${line}")
    if(target MATCHES "^transfer/([^/]+)/")
      list(FIND uses_${room} ${CMAKE_MATCH_1} allowed)
    else()
      set(allowed -1)
    endif()
    if(allowed EQUAL -1)
      list(JOIN uses_${room} "/, " uses)
      list(APPEND faults
        "src/transfer/${file} includes ${target}, but ${room}/ uses only ${uses}/")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes that cross the rooms of src/transfer/:\n  ${text}")
endif()
