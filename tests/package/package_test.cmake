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
set(prefix ${WORK_DIR}/prefix)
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
run(${WORK_DIR}/build/syncer_package_consumer)
# The install is large (static libraries with debug information).
file(REMOVE_RECURSE ${WORK_DIR})
