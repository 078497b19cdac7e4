# Fails, naming the files, when a tracked C or C++ file differs from the tree's .clang-format.
execute_process(COMMAND git ls-files -- *.c *.cpp *.h WORKING_DIRECTORY ${ROOT}
                OUTPUT_VARIABLE files RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/src/*.cpp ${ROOT}/src/*.h ${ROOT}/include/*.h
       ${ROOT}/tools/*.cpp ${ROOT}/tools/*.h ${ROOT}/tests/*.cpp ${ROOT}/tests/*.h ${ROOT}/bench/*.cpp
       ${ROOT}/fuzz/*.cpp ${ROOT}/examples/*.c ${ROOT}/scripts/*.cpp)
else()
  string(REPLACE "\n" ";" files "${files}")
endif()
# One run over every file; each difference is reported as FILE:LINE:COLUMN: error: ...
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files} WORKING_DIRECTORY ${ROOT}
                RESULT_VARIABLE r OUTPUT_QUIET ERROR_VARIABLE report)
if(NOT r EQUAL 0)
  string(REGEX MATCHALL "[^\n:]+:[0-9]+:[0-9]+: error" hits "${report}")
  set(bad)
  foreach(h ${hits})
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error$" "" f "${h}")
    list(APPEND bad ${f})
  endforeach()
  list(REMOVE_DUPLICATES bad)
  string(REPLACE ";" "\n  " bad "${bad}")
  message(FATAL_ERROR "Differs from .clang-format (clang-format -i FILE):\n  ${bad}")
endif()
