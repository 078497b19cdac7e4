# vexo_library(NAME DEPS...): a static library from every .cpp/.c in the calling folder.
# Files ending in _sse2, _sse41, _avx2 get the matching instruction-set flags; files ending in
# _wasm are left out.
function(vexo_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # The _wasm files hold WebAssembly SIMD kernels: only the web build (web/) compiles them.
  list(FILTER srcs EXCLUDE REGEX "_wasm\\.c(pp)?$")
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${VEXO_INCLUDE_DIRS})
    target_link_libraries(${name} INTERFACE ${ARGN})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${VEXO_INCLUDE_DIRS})
  target_link_libraries(${name} PUBLIC ${ARGN})
  vexo_simd_flags(${srcs})
endfunction()

function(vexo_simd_flags)
  foreach(src ${ARGN})
    if(src MATCHES "_sse2\\.c(pp)?$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse2")
    elseif(src MATCHES "_sse41\\.c(pp)?$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse4.1")
    elseif(src MATCHES "_avx2\\.c(pp)?$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2")
    endif()
  endforeach()
endfunction()

# vexo_tests(NAME DEPS...): one GoogleTest executable from every *_test.cpp in the calling folder.
function(vexo_tests name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  # The test main comes first: a library object with a main of its own then fails the link
  # rather than silently replacing the tests.
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${ARGN} GTest::gtest GTest::gmock
                                        Threads::Threads)
  vexo_simd_flags(${srcs})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
endfunction()
