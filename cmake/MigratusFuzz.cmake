# Fuzz targets: one source defining LLVMFuzzerTestOneInput, built in one of two ways, and not at
# all without BUILD_TESTING or MIGRATUS_FUZZ.
#
# - Normal build (BUILD_TESTING): linked with fuzz_replay_main.cpp, which feeds every file of the
#   committed corpus once; the test command runs that replay (also under the sanitizers).
# - MIGRATUS_FUZZ: linked with libFuzzer (-fsanitize=fuzzer) for real fuzzing; the whole build is
#   then clang with AddressSanitizer, UndefinedBehaviorSanitizer and coverage (top CMakeLists).
#   The build folder gets fuzz_targets.tsv, one line per target: the target's name, its program
#   and its seed corpus, which scripts/fuzz-*.sh read.

if(BUILD_TESTING AND NOT MIGRATUS_FUZZ)
  add_library(migratus_fuzz_replay OBJECT ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_main.cpp)
endif()

# migratus_add_fuzz_target(TARGET SOURCES src... LIBRARIES lib... [DEFINITIONS def...]
#                          CORPUS folder TEST test-name)
function(migratus_add_fuzz_target target)
  if(NOT BUILD_TESTING AND NOT MIGRATUS_FUZZ)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "CORPUS;TEST" "SOURCES;LIBRARIES;DEFINITIONS")
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES})
  target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  if(MIGRATUS_FUZZ)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set(replay_only -runs=0)  # libFuzzer runs the corpus once and stops
  else()
    target_link_libraries(${target} PRIVATE migratus_fuzz_replay)
  endif()
  if(BUILD_TESTING)
    add_test(NAME ${arg_TEST} COMMAND ${target} ${replay_only} ${arg_CORPUS})
    set_tests_properties(${arg_TEST} PROPERTIES TIMEOUT 120)
  endif()
  set_property(GLOBAL APPEND PROPERTY MIGRATUS_FUZZ_TARGET_LINES
               "${target}\t$<TARGET_FILE:${target}>\t${arg_CORPUS}")
endfunction()

# Writes fuzz_targets.tsv; called once, after every target is defined.
function(migratus_write_fuzz_manifest)
  if(NOT MIGRATUS_FUZZ)
    return()
  endif()
  get_property(lines GLOBAL PROPERTY MIGRATUS_FUZZ_TARGET_LINES)
  list(JOIN lines "\n" text)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz_targets.tsv CONTENT "${text}\n")
endfunction()
