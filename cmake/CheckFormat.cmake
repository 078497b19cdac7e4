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
set(bad)
foreach(f ${files})
  execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${f} WORKING_DIRECTORY ${ROOT}
                  RESULT_VARIABLE r OUTPUT_QUIET ERROR_QUIET)
  if(NOT r EQUAL 0)
    list(APPEND bad ${f})
  endif()
endforeach()
if(bad)
  string(REPLACE ";" "\n  " bad "${bad}")
  message(FATAL_ERROR "Differs from .clang-format (clang-format -i FILE):\n  ${bad}")
endif()
