# The package test: installs the build into a fresh prefix, configures and
# builds the consumer program against it and runs the program.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... [-DCXX_COMPILER=...]
#         [-DC_COMPILER=...] [-DFLAGS=...] [-DBUILD_TYPE=...] -P package_test.cmake
#
# FLAGS are the compile and link flags the libraries need (their
# sanitizers).

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
# The prefix lies outside the build tree, which the program's run hides.
string(MD5 build_hash "${BUILD_DIR}")
set(prefix /tmp/syncer-package-${build_hash})
file(REMOVE_RECURSE ${prefix})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(options -DCMAKE_PREFIX_PATH=${prefix})
foreach(setting CXX_COMPILER C_COMPILER BUILD_TYPE)
  if(${setting})
    list(APPEND options -DCMAKE_${setting}=${${setting}})
  endif()
endforeach()
if(FLAGS)
  list(APPEND options "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build ${options})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# The installed library knows nothing of the build tree: not the place of
# its repair helper.
file(GLOB_RECURSE core_library ${prefix}/*/libsyncer_core.a)
execute_process(COMMAND grep -c -F "${BUILD_DIR}/syncer/core/repair/syncer_repair" ${core_library}
                OUTPUT_VARIABLE build_paths OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT build_paths STREQUAL "0")
  message(FATAL_ERROR "${core_library} names the build tree's repair helper")
endif()

# The program runs from the install's bin/ folder, as an installed
# application, with the build tree out of sight (an empty folder mounted
# over it in a mount namespace of its own, where that is allowed).
file(COPY ${WORK_DIR}/build/syncer_package_consumer DESTINATION ${prefix}/bin)
set(consumer ${prefix}/bin/syncer_package_consumer)
execute_process(COMMAND unshare --mount true RESULT_VARIABLE no_namespace OUTPUT_QUIET ERROR_QUIET)
if(no_namespace EQUAL 0)
  run(unshare --mount sh -c "mount -t tmpfs none \"$0\" && exec \"$1\"" ${BUILD_DIR}
      ${consumer})
else()
  message(STATUS "no mount namespace here: the consumer runs beside the build tree")
  run(${consumer})
endif()
# The install is large (static libraries with debug information).
file(REMOVE_RECURSE ${WORK_DIR} ${prefix})
