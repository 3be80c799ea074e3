# Run by CTest before the tests (a TEST_INCLUDE_FILES script): lists the cases of one test
# program and registers them in batches of consecutive cases of one suite, each batch one
# process. A sanitizer build spends most of a short test's time starting the process (the
# address sanitizer registers every global and the leak checker scans them at exit), so one
# process per case cost more than the cases themselves; batches keep that cost down while a
# long suite still spreads over the cores.
#
# Input variables (set by the generated include file): binary, prefix, batch, workdir, env.
if(NOT EXISTS "${binary}")
  add_test("${prefix}NOT_BUILT" "${binary}")
  return()
endif()
execute_process(COMMAND "${binary}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE listed TIMEOUT 120
                WORKING_DIRECTORY "${workdir}")
if(NOT listed EQUAL 0)
  # A program that cannot list its cases still shows up as a failing test.
  add_test("${prefix}LISTING_FAILED" "${binary}" --gtest_list_tests)
  return()
endif()
# Parameter comments can hold characters CMake lists treat specially; only names matter.
string(REGEX REPLACE "[;\\[\\]\\\\\"]" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suite "")
set(cases "")
set(count 0)
set(part 0)
macro(flush_batch)
  if(count GREATER 0)
    math(EXPR part "${part} + 1")
    string(REPLACE ";" ":" filter "${cases}")
    add_test("${prefix}${suite}.${part}" "${binary}" "--gtest_filter=${filter}")
    set_tests_properties("${prefix}${suite}.${part}" PROPERTIES
                         WORKING_DIRECTORY "${workdir}" ENVIRONMENT "${env}")
  endif()
  set(cases "")
  set(count 0)
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    flush_batch()
    set(suite "${CMAKE_MATCH_1}")
    set(part 0)
  elseif(line MATCHES "^  ([^ #]+)" AND NOT suite STREQUAL "")
    list(APPEND cases "${suite}.${CMAKE_MATCH_1}")
    math(EXPR count "${count} + 1")
    if(count GREATER_EQUAL batch)
      flush_batch()
    endif()
  endif()
endforeach()
flush_batch()
