# A folder is one target, made of every source below it.

function(zarko_sources out)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS *.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    file(CONFIGURE OUTPUT empty.cpp CONTENT "")
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp)
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# zarko_library(NAME [LIBRARY...]): the static library zarko_NAME, which uses the given libraries.
function(zarko_library name)
  zarko_sources(sources)
  add_library(zarko_${name} STATIC ${sources})
  target_include_directories(zarko_${name} PUBLIC ${PROJECT_SOURCE_DIR}
                                                  ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(zarko_${name} PUBLIC ${ARGN})
endfunction()

# zarko_testbed(NAME [PROGRAM name] [USES LIBRARY...]): the library zarko_testbed_NAME, which every
# test may use, and the program that the folder's main.cpp makes of it.
function(zarko_testbed name)
  cmake_parse_arguments(arg "" PROGRAM USES ${ARGN})
  zarko_library(testbed_${name} ${arg_USES})
  target_link_libraries(zarko_testbed INTERFACE zarko_testbed_${name})
  if(arg_PROGRAM)
    add_executable(${arg_PROGRAM} main.cpp)
    target_link_libraries(${arg_PROGRAM} PRIVATE zarko_testbed_${name})
  endif()
endfunction()
