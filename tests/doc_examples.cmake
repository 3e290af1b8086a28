# The code the documents show, taken out of them as they stand so that the
# suite compiles and runs it: the README's host example and the two commands
# that run it, the send hook that korvane.h's comment and the README show a
# host writing, the examples of docs/utilities.md and docs/protocol.md.
#
#   korvane_doc_code(OUT DOC REGEX [ALL] [UNTIL text] [EACH template]
#                    [NUMBER var] [MISSING message])
#
# Reads DOC (a path from the project's root; a change to it configures
# again) and finds the first match of REGEX, or with ALL every match in
# turn, as string(REGEX MATCHALL) would. A block is the regex's first group,
# or the whole match where it has none; UNTIL cuts a block before the first
# `text` in it (to the end where there is none). Each block becomes EACH
# (default "@CODE@") with @INDEX@ its number, @1@ to @9@ the regex's groups
# and @CODE@ the block, and is appended to the variable OUT. Numbers start
# after the value of the variable NUMBER, which is left at the last (so a
# second document's examples go on counting), else at 1. MISSING makes a
# document with no match a configuration error with that message.
#
# The document's text is never split as a list, so a semicolon, which C++
# is full of, stays what it is in the regex, the text and the blocks.
function(korvane_doc_code out doc regex)
  cmake_parse_arguments(DOC "ALL" "UNTIL;EACH;NUMBER;MISSING" "" ${ARGN})
  if(NOT DEFINED DOC_EACH)
    set(DOC_EACH "@CODE@")
  endif()
  set(index 0)
  if(DEFINED DOC_NUMBER AND DEFINED ${DOC_NUMBER})
    set(index ${${DOC_NUMBER}})
  endif()
  file(READ ${CMAKE_SOURCE_DIR}/${doc} rest)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${doc})
  set(blocks "")
  set(found FALSE)
  while(TRUE)
    string(REGEX MATCH "${regex}" match "${rest}")
    if(match STREQUAL "")
      break()
    endif()
    set(found TRUE)
    math(EXPR index "${index} + 1")
    set(block "${DOC_EACH}")
    string(REPLACE "@INDEX@" "${index}" block "${block}")
    set(code "${match}")
    if(CMAKE_MATCH_COUNT GREATER 0)
      set(code "${CMAKE_MATCH_1}")
    endif()
    foreach(group RANGE 1 9)
      string(REPLACE "@${group}@" "${CMAKE_MATCH_${group}}" block "${block}")
    endforeach()
    if(DEFINED DOC_UNTIL)
      string(FIND "${code}" "${DOC_UNTIL}" end)
      string(SUBSTRING "${code}" 0 ${end} code)
    endif()
    string(REPLACE "@CODE@" "${code}" block "${block}")
    string(APPEND blocks "${block}")
    if(NOT DOC_ALL)
      break()
    endif()
    # The next match starts after this one: the first place the matched text
    # stands is where the leftmost match was found.
    string(FIND "${rest}" "${match}" at)
    string(LENGTH "${match}" length)
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endwhile()
  if(NOT found AND DEFINED DOC_MISSING)
    message(FATAL_ERROR "${DOC_MISSING}")
  endif()
  set(${out} "${${out}}${blocks}" PARENT_SCOPE)
  if(DEFINED DOC_NUMBER)
    set(${DOC_NUMBER} ${index} PARENT_SCOPE)
  endif()
endfunction()
